// The product master over HTTP: list, add, update, delete, the option lists, the two imports and
// the CSV export, on a real SQLite database.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "basic_data/basic_data_state.h"
#include "basic_data/plan_rules.h"
#include "basic_data/products.h"
#include "support/admin_api.h"
#include "support/csv_rows.h"
#include "support/failing_trigger.h"
#include "support/json_view.h"
#include "support/scratch_disk.h"

using namespace tark;
using namespace tark::test;

namespace {

// Joins the texts, each passed through quoted, into a JSON array; the comma goes before every
// element but the first, and an empty vector gives "[]".
std::string list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + quoted(texts[i]);
    return out + "]";
}

// One element of an import_plan_t request.
std::string plan_elem(const std::string& p_id, const std::string& p_name, const std::vector<std::string>& process) {
    // No id field is written; PlanImportWrites builds an element with an id by hand to show that
    // the stored row does not keep it.
    return "{\"p_id\":" + quoted(p_id) + ",\"p_name\":" + quoted(p_name) + ",\"process\":" + list(process) + "}";
}

// Each helper either goes through an HTTP route via call or reads and writes [sap] straight
// through app.db(), so a test can seed rows without the API and then check what the API stored.
struct Products : AdminApi {
    // post_p with the steps given as {step number: {name, hours}}.
    int64_t post(int oper, int64_t id, const std::string& p_id, const std::string& p_name,
                 const std::map<int, std::pair<std::string, std::string>>& steps = {}, const Caller* who = nullptr) {
        // Each map entry k becomes the pair of fields Pk and Pk_t; for example {1, {"车", "1.5"}}
        // appends ,"P1":"车","P1_t":"1.5". The std::map sends the steps in ascending order, and
        // steps left out are simply not posted.
        std::string rest = "\"id\":" + std::to_string(id) + ",\"p_id\":" + quoted(p_id) +
                           ",\"p_name\":" + quoted(p_name) + ",\"oper_type\":" + std::to_string(oper);
        for (const auto& [k, s] : steps) {
            rest += ",\"P" + std::to_string(k) + "\":" + quoted(s.first);
            rest += ",\"P" + std::to_string(k) + "_t\":" + quoted(s.second);
        }
        return call("/ptark/post_p", rest, who)["r"].num();
    }
    // With no data the column is left out of the insert, so it stays NULL, which is a different
    // case from an empty string. The id returned is max([ID]) read afterwards, which is the new
    // row only while nothing else inserts in between.
    int64_t add_row(const std::string& p_id, const std::string& p_name, const std::optional<std::string>& data) {
        if (data)
            app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)", {p_id, p_name, *data});
        else
            app.db().exec("insert into [sap] ([p_id],[p_name]) values (?,?)", {p_id, p_name});
        auto r = app.db().query("select max([ID]) from [sap]");
        r.next();
        return r.i64(0);
    }
    int64_t add_plan_row(const std::string& p_id, const std::string& p_name, const std::vector<std::string>& process) {
        // The plan's ID is left unset, so the stored JSON carries plan_t's default ID rather than
        // the row's id.
        basic_data::plan_t p;
        p.P_id = p_id;
        p.P_name = p_name;
        p.Process = process;
        return add_row(p_id, p_name, json::encode(p));
    }
    int64_t rows() {
        auto r = app.db().query("select count(*) from [sap]");
        r.next();
        return r.i64(0);
    }
    std::vector<std::string> stored_data() {
        std::vector<std::string> out;
        // Id order puts the oldest row first, so index 0 is the first row added.
        auto r = app.db().query("select [data] from [sap] order by ID");
        while (r.next()) out.push_back(r.text(0));
        return out;
    }
    std::string export_file(const std::string& rest = "", const Caller* who = nullptr) {
        return exported("/ptark/export_sap", rest, who);
    }
};

// Produces name, hours, shown-flag triples with the hours equal to the step number and every step
// shown; steps_of(2) gives {"S1","1","1","S2","2","1"}.
std::vector<std::string> steps_of(size_t n, const char* prefix = "S") {
    std::vector<std::string> out;
    for (size_t k = 1; k <= n; ++k) {
        out.push_back(prefix + std::to_string(k));
        out.push_back(std::to_string(k));
        out.push_back("1");
    }
    return out;
}

TEST_F(Products, PostOutcomes) {
    auto worker = member(app, "w");
    // r is the expected reply code and rows_after the row count once that call is done.
    struct Case {
        int oper;
        int64_t id;
        const char* p_id;
        const Caller* who;
        int64_t r;
        int64_t rows_after;
    };
    // The cases run in order against one table, so each expectation depends on the ones before: A1
    // is added with id 1, renamed to A2 by the update on id 1, and only then can A1 be added
    // again.
    const Case cases[] = {
        {1, 0, "A1", &worker, -1, 0},                                 // not an administrator
        {1, 0, "A1", nullptr, 0, 1},  {1, 5, "A1", nullptr, 1, 1},    // number taken; id not looked at
        {2, 0, "A1", nullptr, -1, 1},                                 // update without id
        {3, 1, "A1", nullptr, -1, 1},                                 // products take no delete here
        {7, 1, "A1", nullptr, -1, 1}, {2, 999, "B9", nullptr, 0, 1},  // no such row: nothing changes, still done
        {2, 1, "A2", nullptr, 0, 1},  {1, 0, "A1", nullptr, 0, 2},    // the old number is free again
    };
    for (const auto& c : cases) {
        EXPECT_EQ(post(c.oper, c.id, c.p_id, "n", {}, c.who), c.r) << c.oper << " " << c.id << " " << c.p_id;
        EXPECT_EQ(rows(), c.rows_after) << c.oper << " " << c.id << " " << c.p_id;
    }
    // A body that is not JSON at all is answered with -1.
    EXPECT_EQ(J(app.post("/ptark/post_p", "not json").body)["r"].num(), -1);
    auto list = call("/ptark/get_p", "\"index\":1,\"count\":10");
    EXPECT_EQ(list["data"][size_t{0}]["p_id"].str(), "A2");
    // The update posted without an id is expected to leave this line in the log.
    EXPECT_NE(app.log_text().find("post_p sap req id ==0"), std::string::npos);
}

TEST_F(Products, PostPacksAndListUnpacks) {
    // Step 2 has hours but an empty name, and step 35 is the last column the post takes.
    ASSERT_EQ(post(1, 0, "A1", "轴", {{1, {"车", "1.5"}}, {2, {"", "2"}}, {3, {"铣", "3"}}, {35, {"磨", "0.5"}}}), 0);
    ASSERT_EQ(post(1, 0, "E1", "empty"), 0);
    auto data = stored_data();
    auto a = basic_data::decode_plan(data[0]);
    EXPECT_EQ(a.ID, 0);
    EXPECT_EQ(a.P_id, "A1");
    EXPECT_EQ(a.P_name, "轴");
    // 105 is 35 steps times three entries (name, hours, shown flag); a plan posted with no steps,
    // like E1's, is padded to the same length.
    ASSERT_EQ(a.Process.size(), 105u);
    // Each step is stored with a flag after its hours: "1" for step 1, "0" for step 2, whose name
    // is empty, and its hours "2" are kept.
    EXPECT_EQ((std::vector<std::string>(a.Process.begin(), a.Process.begin() + 9)),
              (std::vector<std::string>{"车", "1.5", "1", "", "2", "0", "铣", "3", "1"}));
    EXPECT_EQ(basic_data::decode_plan(data[1]).Process.size(), 105u);

    auto j = call("/ptark/get_p", "\"index\":1,\"count\":10");
    EXPECT_EQ(j["total"].num(), 2);
    auto p = j["data"][size_t{0}];
    std::string keys = "id,p_id,p_name";
    // The listed keys must come in exactly this order: id, p_id, p_name, then every step column.
    for (const auto& k : basic_data::step_column_keys()) keys += "," + k;
    EXPECT_EQ(p.keys(), keys);
    EXPECT_EQ(p["P1"].str(), "车");
    EXPECT_EQ(p["P1_t"].str(), "1.5");
    EXPECT_EQ(p["P2"].str(), "");
    EXPECT_EQ(p["P2_t"].str(), "");  // hidden: its hours are kept in the plan but not shown
    EXPECT_EQ(p["P3"].str(), "铣");
    EXPECT_EQ(p["P35_t"].str(), "0.5");

    // An update rewrites the whole plan from the posted columns.
    ASSERT_EQ(post(2, p["id"].num(), "A1", "轴2", {{2, {"钻", "4"}}}), 0);
    p = call("/ptark/get_p", "\"index\":1,\"count\":10")["data"][size_t{0}];
    EXPECT_EQ(p["p_name"].str(), "轴2");
    EXPECT_EQ(p["P1"].str(), "");
    EXPECT_EQ(p["P2"].str(), "钻");
}

// A search text goes into the pattern as typed: "_" and "%" stay wildcards, while "[" and "\"
// match themselves (SQL Server reads "[" as a wildcard unless it is escaped), in the list and the
// id picker alike.
TEST_F(Products, SearchTextKeepsItsWildcards) {
    // Each id holding a possible wildcard is paired with a plain id it would also match if that
    // character were special; all rows get an empty name and an empty data text.
    for (const char* id : {"A_1", "AB1", "C%2", "CX2", "[D]", "D", "E\\1", "E1"}) add_row(id, "", "");
    const struct {
        const char* text;
        const char* ids;  // in the list's order (oldest first); the picker's is newest first
    } cases[] = {
        {"A_", "A_1,AB1"}, {"_B", "AB1"}, {"C%2", "C%2,CX2"}, {"[", "[D]"}, {"[D]", "[D]"}, {"\\\\", "E\\1"},
    };
    for (const auto& c : cases) {
        // The text is spliced into the JSON body as it stands, so each case text must already be
        // valid inside a JSON string.
        auto j = call("/ptark/get_p", std::string(R"("index":1,"count":10,"p_id":")") + c.text + "\"");
        std::string ids;
        for (size_t i = 0; i < j["data"].size(); ++i) ids += (i ? "," : "") + j["data"][i]["p_id"].str();
        EXPECT_EQ(ids, c.ids) << c.text;
        // Every match fits in one page of 10, so the total must equal the number of rows returned.
        EXPECT_EQ(j["total"].num(), static_cast<int64_t>(j["data"].size())) << c.text;
        auto o = call("/ptark/get_p_id_options", std::string(R"("p_like_id":")") + c.text + "\"");
        std::string options;
        // The picker lists newest first, so it is read from the back to compare it with the list's
        // order.
        for (size_t i = o["data"].size(); i-- > 0;) options += (options.empty() ? "" : ",") + o["data"][i].str();
        EXPECT_EQ(options, c.ids) << c.text;
    }
}

TEST_F(Products, ListShowsStoredPlans) {
    // T36 holds one more step than the list has columns for.
    add_plan_row("T36", "36 steps", steps_of(36));
    auto seven = steps_of(2);
    // A seventh text with no hours or flag after it leaves an incomplete triple.
    seven.push_back("S3");
    add_plan_row("T7", "7 texts", seven);
    add_row("TE", "empty", "");
    add_row("TN", "no plan", std::nullopt);
    add_row("TX", "broken", "{not json");

    auto j = call("/ptark/get_p", "\"index\":1,\"count\":10");
    ASSERT_EQ(j["data"].size(), 5u);
    // Row 0 is T36: its 35th step appears under P35, and step 36 has no column.
    EXPECT_EQ(j["data"][size_t{0}]["P35"].str(), "S35");
    EXPECT_EQ(j["data"][size_t{0}]["P35_t"].str(), "35");
    EXPECT_EQ(j["data"][1]["P2"].str(), "S2");
    // The incomplete triple "S3" does not become step 3.
    EXPECT_EQ(j["data"][1]["P3"].str(), "");
    // An empty data text, NULL data and JSON that does not parse are all listed with every step
    // column empty, and the row itself still appears with its name.
    for (size_t row = 2; row < 5; ++row)
        for (const auto& k : basic_data::step_column_keys()) EXPECT_EQ(j["data"][row][k.c_str()].str(), "") << row << k;
    EXPECT_EQ(j["data"][3]["p_name"].str(), "no plan");

    // The picker walks past step 35.
    auto o = call("/ptark/get_p_process_options", "\"p_id\":\"T36\"");
    // Unlike the list, the process picker returns all 36 steps of T36.
    EXPECT_EQ(o["data"].size(), 36u);
    EXPECT_EQ(o["data"][35]["plan_process_name"].str(), "S36");
}

TEST_F(Products, ListFiltersAndPages) {
    // The names share the text 螺丝 in rows AB1 and CD3, so the name filter and the id filter can be
    // combined to narrow the match to one row.
    add_row("AB1", "螺丝", "");
    add_row("AB2", "螺母", "");
    add_row("CD3", "长螺丝钉", "");
    add_row("XY4", "垫片", "");
    auto worker = member(app, "w");
    struct Case {
        std::string rest;
        int64_t total;
        std::vector<std::string> ids;  // empty: data null
        const Caller* who = nullptr;
    };
    // Filters match anywhere in the text and combine with AND; index is a 1-based page of count
    // rows, so index 2 with count 3 skips three rows and leaves only XY4.
    const std::vector<Case> cases = {
        {"\"index\":1,\"count\":10", 4, {"AB1", "AB2", "CD3", "XY4"}},
        {"\"p_id\":\"B\",\"index\":1,\"count\":10", 2, {"AB1", "AB2"}},
        {"\"p_name\":\"螺丝\",\"index\":1,\"count\":10", 2, {"AB1", "CD3"}},
        {"\"p_id\":\"AB\",\"p_name\":\"螺丝\",\"index\":1,\"count\":10", 1, {"AB1"}},
        {"\"p_id\":\"A_\",\"index\":1,\"count\":10", 2, {"AB1", "AB2"}},  // "_" is any one character
        {"\"p_id\":\"ZZ\",\"index\":1,\"count\":10", 0, {}},
        {"\"index\":2,\"count\":3", 4, {"XY4"}},
        {"\"index\":2,\"count\":2", 4, {"CD3", "XY4"}},
        {"\"index\":0,\"count\":2", 4, {}},  // negative page: total without the page
        {"\"index\":1,\"count\":10", 0, {}, &worker},
    };
    for (const auto& c : cases) {
        auto j = call("/ptark/get_p", c.rest, c.who);
        EXPECT_EQ(j["total"].num(), c.total) << c.rest;
        // An empty id list stands for data being null, not for an empty array.
        if (c.ids.empty()) {
            EXPECT_TRUE(j["data"].is_null()) << c.rest;
            continue;
        }
        ASSERT_EQ(j["data"].size(), c.ids.size()) << c.rest;
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(j["data"][i]["p_id"].str(), c.ids[i]) << c.rest;
    }
    // With the table gone the count query fails; the reply falls back to total 0 and null data,
    // and the failing SQL is logged.
    app.db().exec("drop table [sap]");
    auto j = call("/ptark/get_p", "\"index\":1,\"count\":10");
    EXPECT_TRUE(j["data"].is_null());
    EXPECT_EQ(j["total"].num(), 0);
    EXPECT_NE(app.log_text().find("get_p query select count(ID) from [sap] err:"), std::string::npos);
}

TEST_F(Products, ProcessOptions) {
    // The triples are: shown with hours "1" but flag "0"; hours "0"; empty hours; hours "0.0";
    // hours "2"; only the last two, "zp" and "ok", are expected in the picker.
    std::vector<std::string> steps = {"hidden", "1",  "0",   "zero", "0",  "1", "none", "",
                                      "1",      "zp", "0.0", "1",    "ok", "2", "1"};
    add_plan_row("A1", "旧名", steps);
    add_plan_row("A1", "second", {"two", "3", "1"});
    app.db().exec("update [sap] set [p_name]='new name'");  // the plan keeps the names it was written with
    add_row("N1", "no plan", std::nullopt);
    auto worker = member(app, "w");

    // A plain member, not only an administrator, is answered by this route.
    auto o = call("/ptark/get_p_process_options", "\"p_id\":\"A1\"", &worker);
    EXPECT_EQ(o.keys(), "p_id,p_name,data");
    // The name comes from the plan JSON of the later A1 row, while the steps are gathered from
    // both A1 rows in id order: "zp" and "ok" from the first, "two" from the second.
    EXPECT_EQ(o["p_name"].str(), "second");  // the later row wins
    ASSERT_EQ(o["data"].size(), 3u);
    EXPECT_EQ(o["data"][size_t{0}]["plan_process_name"].str(), "zp");
    // "0.0" is not dropped as zero hours; only the hidden step and the steps with hours "0" or ""
    // are left out.
    EXPECT_EQ(o["data"][size_t{0}]["plan_process_t"].str(), "0.0");
    EXPECT_EQ(o["data"][size_t{0}]["plan_process_show"].str(), "1");
    EXPECT_EQ(o["data"][1]["plan_process_name"].str(), "ok");
    EXPECT_EQ(o["data"][2]["plan_process_name"].str(), "two");

    // N1 has no plan, "nothing" has no row, and "A" is only a prefix of A1: the p_id must match
    // exactly, and each miss yields empty fields and null data.
    for (const char* p_id : {"N1", "nothing", "A"}) {
        auto e = call("/ptark/get_p_process_options", std::string("\"p_id\":") + quoted(p_id));
        EXPECT_EQ(e["p_id"].str(), "") << p_id;
        EXPECT_EQ(e["p_name"].str(), "") << p_id;
        EXPECT_TRUE(e["data"].is_null()) << p_id;
    }
    // A body carrying opuser_uuid "x" for user w is answered the same way as a miss.
    auto refused = J(app.post("/ptark/get_p_process_options", R"({"opuser":"w","opuser_uuid":"x","p_id":"A1"})").body);
    EXPECT_EQ(refused["p_name"].str(), "");
    EXPECT_TRUE(refused["data"].is_null());
}

TEST_F(Products, ProductLookUp) {
    // The look-up is checked on an empty table first, then again after two rows share the id A1.
    EXPECT_FALSE(basic_data::get_p_info(ctx(), "A1").found);
    add_row("A1", "first", "");
    add_row("A1", "last", "");
    add_row("A10", "other", "");
    auto info = basic_data::get_p_info(ctx(), "A1");
    EXPECT_TRUE(info.found);
    // With two A1 rows the later one's name is returned, and A10 is not mistaken for A1.
    EXPECT_EQ(info.name, "last");
    EXPECT_EQ(basic_data::get_p_info(ctx(), "A").name, "");
    // A failed query reports not found and is logged.
    app.db().exec("drop table [sap]");
    info = basic_data::get_p_info(ctx(), "A1");
    EXPECT_FALSE(info.found);
    EXPECT_NE(app.log_text().find("get_p_info Query err:"), std::string::npos);
}

TEST_F(Products, IdOptions) {
    add_row("AB1", "", "");
    add_row("CD2", "", "");
    add_row("AB1", "", "");
    add_row("XAB", "", "");
    auto worker = member(app, "w");
    // The picker lists ids newest first, keeps duplicates, and matches the text anywhere, so "AB"
    // also finds XAB.
    EXPECT_EQ(call("/ptark/get_p_id_options", "\"p_like_id\":\"\"", &worker)["data"].text(),
              R"(["XAB","AB1","CD2","AB1"])");
    EXPECT_EQ(call("/ptark/get_p_id_options", "\"p_like_id\":\"AB\"")["data"].text(), R"(["XAB","AB1","AB1"])");
    EXPECT_TRUE(call("/ptark/get_p_id_options", "\"p_like_id\":\"QQ\"")["data"].is_null());
    // A body with no p_like_id at all also gives null data.
    EXPECT_TRUE(J(app.post("/ptark/get_p_id_options", "{}").body)["data"].is_null());
}

TEST_F(Products, Delete) {
    int64_t a = add_row("A", "", ""), b = add_row("B", "", "");
    add_row("C", "", "");
    auto worker = member(app, "w");
    // A refused caller gets -1 and nothing is deleted.
    EXPECT_EQ(call("/ptark/del_p", "\"ids\":[{\"id\":" + std::to_string(a) + "}]", &worker)["r"].num(), -1);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(call("/ptark/del_p", "\"ids\":[]")["r"].num(), 0);
    EXPECT_EQ(call("/ptark/del_p", "\"ids\":null")["r"].num(), 0);
    // Extra fields in an element are ignored, and an id with no row does not fail the request;
    // only C is left.
    EXPECT_EQ(call("/ptark/del_p", "\"ids\":[{\"id\":" + std::to_string(a) +
                                       ",\"p_id\":\"ignored\"},{\"id\":" + std::to_string(b) + "},{\"id\":12345}]")["r"]
                  .num(),
              0);
    EXPECT_EQ(rows(), 1);
}

TEST_F(Products, PlanImportRefusesWholeRequest) {
    struct Case {
        std::string data;
        std::string err;
    };
    // Any bad element turns the whole request away with r 1 and a message naming its p_id, even
    // when a valid element such as OK1 comes before it. B7 has seven texts; H0 and E0 have hours
    // "0" or empty, even on a hidden step; X1's "abc" and S1's leading space are refused, while
    // "0.0" and "1e1" pass.
    const std::vector<Case> cases = {
        {plan_elem("OK1", "", {"a", "1", "1"}) + "," + plan_elem("B7", "", {"a", "1", "1", "b", "2", "1", "c"}),
         "产品编号：B7 工序和工时不完整，请修改！"},
        {plan_elem("H0", "", {"a", "1", "1", "hidden", "0", "0"}), "产品编号：H0 工时不可为空或者0，请修改！"},
        {plan_elem("E0", "", {"a", "", "1"}), "产品编号：E0 工时不可为空或者0，请修改！"},
        {plan_elem("OK1", "", {"a", "0.0", "1", "b", "1e1", "1"}) + "," + plan_elem("X1", "", {"a", "abc", "1"}),
         "产品编号：X1 工时还有无效符号，请修改！"},
        {plan_elem("S1", "", {"a", " 1", "1"}), "产品编号：S1 工时还有无效符号，请修改！"},
        // A number where a text belongs reads as empty hours.
        {"{\"p_id\":\"N1\",\"process\":[\"a\",1.5,\"1\"]}", "产品编号：N1 工时不可为空或者0，请修改！"},
    };
    for (const auto& c : cases) {
        auto j = call("/ptark/import_plan_t", "\"data\":[" + c.data + "]");
        // r 1 means the import refused the input, and nothing at all reached the table.
        EXPECT_EQ(j["r"].num(), 1) << c.data;
        EXPECT_EQ(j["err_text"].str(), c.err) << c.data;
        EXPECT_EQ(rows(), 0) << c.data;
    }
    auto worker = member(app, "w");
    // A plain member gets -1 before any element is checked.
    auto refused = call("/ptark/import_plan_t", "\"data\":[" + plan_elem("A", "", {}) + "]", &worker);
    EXPECT_EQ(refused["r"].num(), -1);
    EXPECT_EQ(rows(), 0);
}

TEST_F(Products, PlanImportWrites) {
    int64_t first = add_row("DUP", "old1", "");
    int64_t last = add_row("DUP", "old2", "");
    // DUP is already in the table twice, and its element carries id 77 and 40 steps.
    std::string data = plan_elem("NEW", "新", {"a", "0.0", "1", "b", "1e1", "0"}) + "," + plan_elem("EMPTY", "e", {}) +
                       ",{\"id\":77,\"p_id\":\"DUP\",\"p_name\":\"dup\",\"process\":" + list(steps_of(40)) + "}";
    auto j = call("/ptark/import_plan_t", "\"data\":[" + data + "]");
    EXPECT_EQ(j.text(), R"({"r":0,"err_text":""})");

    auto r = app.db().query("select [ID],[p_name],[data] from [sap] order by ID");
    std::map<int64_t, std::pair<std::string, basic_data::plan_t>> by_id;
    while (r.next()) {
        int64_t id = r.i64(0);
        std::string name = r.text(1);
        by_id[id] = {name, basic_data::decode_plan(r.text(2))};
    }
    ASSERT_EQ(by_id.size(), 4u);
    // Only the later of the two DUP rows is rewritten, and the plan stored in it gets that row's
    // id, not the 77 sent in the request.
    EXPECT_EQ(by_id[first].first, "old1");  // the last row of the look-up is the one updated
    EXPECT_EQ(by_id[last].first, "dup");
    EXPECT_EQ(by_id[last].second.ID, last);
    EXPECT_EQ(by_id[last].second.Process.size(), 120u);  // as imported, not cut to 35 steps
    // The map is ordered by id and the first two entries are the seeded rows, so the third and
    // fourth are NEW and EMPTY, inserted in request order.
    auto it = std::next(by_id.begin(), 2);
    EXPECT_EQ(it->second.second.P_id, "NEW");
    EXPECT_EQ(it->second.second.ID, 0);
    // The plan is stored exactly as sent, with the hidden flag "0" and the "1e1" hours unchanged
    // and not padded to 35 steps.
    EXPECT_EQ(it->second.second.Process, (std::vector<std::string>{"a", "0.0", "1", "b", "1e1", "0"}));
    ++it;
    EXPECT_EQ(it->second.second.P_id, "EMPTY");
    EXPECT_TRUE(it->second.second.Process.empty());

    // An empty array and a body with no data field both succeed with r 0.
    EXPECT_EQ(call("/ptark/import_plan_t", "\"data\":[]")["r"].num(), 0);
    EXPECT_EQ(call("/ptark/import_plan_t", "")["r"].num(), 0);

    app.db().exec("drop table [sap]");
    // With the table gone the look-up fails before any write, the reply is -1, and the SQL of the
    // look-up is logged.
    EXPECT_EQ(call("/ptark/import_plan_t", "\"data\":[" + plan_elem("Q'1", "", {}) + "]")["r"].num(), -1);
    EXPECT_NE(app.log_text().find("import_plan_t select [ID] from [sap] where [p_id]='Q'1' err:"), std::string::npos);
}

TEST_F(Products, NameImportKeepsThePlan) {
    ASSERT_EQ(post(1, 0, "A1", "旧名", {{1, {"车", "1"}}}), 0);
    // A1 is renamed and keeps its plan, the extra P1 field is ignored, and B2 is added with a name
    // but no plan.
    auto j = call("/ptark/import_p", R"("data":[{"p_id":"A1","p_name":"新名","P1":"x"},{"p_id":"B2","p_name":"乙"}])");
    EXPECT_EQ(j.text(), R"({"r":0})");
    auto list = call("/ptark/get_p", "\"index\":1,\"count\":10");
    EXPECT_EQ(list["data"][size_t{0}]["p_name"].str(), "新名");
    EXPECT_EQ(list["data"][size_t{0}]["P1"].str(), "车");
    EXPECT_EQ(list["data"][1]["p_id"].str(), "B2");
    auto o = call("/ptark/get_p_process_options", "\"p_id\":\"A1\"");
    // The picker still shows the old name, because it reads the name stored inside the plan, not
    // the renamed row.
    EXPECT_EQ(o["p_name"].str(), "旧名");
    EXPECT_EQ(o["data"].size(), 1u);
    auto none = call("/ptark/get_p_process_options", "\"p_id\":\"B2\"");
    EXPECT_EQ(none["p_id"].str(), "");
    EXPECT_TRUE(none["data"].is_null());
    EXPECT_EQ(call("/ptark/import_p", "\"data\":[]")["r"].num(), 0);
}

TEST_F(Products, NameImportBusyFlag) {
    // The flag lives in the shared basic-data state, so the test can set it to act as another
    // import running at the same time.
    auto& busy = ctx().basic->import_p_busy;
    const std::string one = R"("data":[{"p_id":"A1","p_name":"a"}])";

    // Another import holds the flag: every request meanwhile is turned away and leaves it set.
    busy = true;
    EXPECT_EQ(call("/ptark/import_p", one)["r"].num(), 1);
    EXPECT_EQ(call("/ptark/import_p", one)["r"].num(), 1);
    EXPECT_TRUE(busy.load());
    EXPECT_EQ(rows(), 0);
    busy = false;

    auto worker = member(app, "w");
    // A caller refused with -1 and a completed import both leave the flag cleared.
    EXPECT_EQ(call("/ptark/import_p", one, &worker)["r"].num(), -1);
    EXPECT_FALSE(busy.load());
    EXPECT_EQ(call("/ptark/import_p", one)["r"].num(), 0);
    EXPECT_FALSE(busy.load());
    EXPECT_EQ(rows(), 1);

    app.db().exec("drop table [sap]");
    // A failed write also clears the flag; the look-up error is logged without the "import_p
    // select" prefix that the plan import uses for its own look-up.
    EXPECT_EQ(call("/ptark/import_p", one)["r"].num(), -1);
    EXPECT_FALSE(busy.load());
    auto log = app.log_text();
    EXPECT_NE(log.find("select [ID] from [sap] where [p_id]='A1' err:"), std::string::npos);
    EXPECT_EQ(log.find("import_p select"), std::string::npos);
}

// A write failing part way through a long import keeps the rows written before it, whether SQLite
// undoes the statement (ABORT) or the whole transaction it ran in (ROLLBACK); the elements after it
// are not written, and the failure is logged once. The later position lies past the first
// transaction of the run; the earlier one inside it.
TEST_F(Products, ImportsStopAtAFailingWriteAndKeepTheRowsBefore) {
    constexpr int kElems = 1000;
    struct Route {
        const char* name;
        const char* failed_reply;
    };
    // failed_reply is the exact body each route sends after a write fails.
    const Route routes[] = {{"import_plan_t", R"({"r":-1,"err_text":""})"}, {"import_p", R"({"r":-1})"}};
    std::string data;
    for (int i = 0; i < kElems; ++i)
        data += (i ? "," : "") + plan_elem("P-" + std::to_string(i), "名" + std::to_string(i), steps_of(2));
    int n = 0;
    // Two routes, two kinds of trigger failure and two positions give eight runs. The table is
    // emptied before each run, and ++n gives each trigger its own message, so the log count of one
    // run cannot match a line left by an earlier one.
    for (const Route& route : routes)
        for (Raise raise : {Raise::Abort, Raise::Rollback})
            for (int k : {3, 900}) {
                const std::string what = std::string(route.name) + " " + raise_name(raise) + " at " + std::to_string(k);
                app.db().exec("delete from [sap]");
                FailingTrigger trigger(app, "INSERT ON [sap]", "NEW.[p_id]='P-" + std::to_string(k) + "'", raise,
                                       "refused-" + std::to_string(++n));
                // Standard output is captured so that the SQL statements, with their ?
                // placeholders, can be counted.
                testing::internal::CaptureStdout();
                EXPECT_EQ(app.post(std::string("/ptark/") + route.name, boss.body("\"data\":[" + data + "]")).body,
                          route.failed_reply)
                    << what;
                const std::string console = testing::internal::GetCapturedStdout();
                // The plan import looks every element up before it writes; the name import looks
                // up each element just before writing it.
                EXPECT_EQ(lines_with(console, {"select [ID] from [sap] where [p_id]=?"}),
                          route.name == std::string("import_p") ? size_t(k) + 1 : size_t{kElems})
                    << what;
                std::vector<std::string> got, expected;
                // The rows expected are P-0 to P-(k-1) with their names; for k = 3 that is three
                // rows.
                for (int i = 0; i < k; ++i) expected.push_back("P-" + std::to_string(i) + "/名" + std::to_string(i));
                auto r = app.db().query("select [p_id],[p_name] from [sap] order by [ID]");
                while (r.next()) {
                    std::string p_id = r.text(0);
                    got.push_back(p_id + "/" + r.text(1));
                }
                EXPECT_EQ(got, expected) << what;
                // Exactly one log line must carry both this route's error prefix and this run's
                // trigger message.
                EXPECT_EQ(lines_with(app.log_text(), {std::string(route.name) + " Exec Error: ", trigger.message()}),
                          1u)
                    << what;
            }
}

// The disk of the database fills half-way through a name import: the reply is -1, and the rows
// written before the disk filled stay, each whole, in a file that passes SQLite's integrity check,
// also once the server has closed it. The database lies on a small tmpfs of the test's own.
TEST(ProductImportOnAFullDisk, KeepsTheRowsWrittenBefore) {
    enter_private_mount_namespace();
    // 1 << 20 gives a disk of 1 MiB.
    constexpr size_t kDisk = 1 << 20;
    constexpr int kElems = 20000;  // about three times what the disk holds
    const std::string dir = make_temp_dir("db-disk");
    const std::string database = dir + "/tark.db";
    // Padding each name with 100 x's makes the names alone come to over 2 MB across 20000
    // elements, well past what kDisk holds.
    auto name_of = [](int i) { return "名" + std::to_string(i) + std::string(100, 'x'); };
    std::string data;
    for (int i = 0; i < kElems; ++i)
        data += std::string(i ? "," : "") + "{\"p_id\":\"P-" + std::to_string(i) +
                "\",\"p_name\":" + quoted(name_of(i)) + "}";
    // The rows in id order, each compared with the element it came from; -1 when one is not whole.
    auto whole_rows = [&](db::Statements& db) -> int64_t {
        int64_t n = 0;
        auto r = db.query("select [p_id],[p_name],[data] from [sap] order by [ID]");
        while (r.next()) {
            const std::string p_id = r.text(0), p_name = r.text(1);
            // A row is whole only when it has the id and name of the element at its position and
            // no data value, since the name import writes no plan.
            if (p_id != "P-" + std::to_string(n) || p_name != name_of(static_cast<int>(n)) || r.opt_text(2)) {
                ADD_FAILURE() << "row " << n << ": " << p_id << " " << p_name;
                return -1;
            }
            ++n;
        }
        return n;
    };
    auto integrity = [](db::Statements& db) {
        auto r = db.query("pragma integrity_check");
        return r.next() ? r.text(0) : "(no row)";
    };
    {
        // The disk stays in scope until after both the server and the reopened pool are gone, and
        // the directory is removed only after that.
        ScratchDisk disk(dir, kDisk);
        int64_t kept = 0;
        {
            TestAppOptions options;
            options.database = database;
            // The application is opened on the database file that lives on the small disk.
            TestApp app(options);
            const Caller boss = admin(app);
            EXPECT_EQ(app.post("/ptark/import_p", boss.body("\"data\":[" + data + "]")).body, R"({"r":-1})");
            kept = whole_rows(app.db());
            EXPECT_GT(kept, 0);
            // Some rows, but not all of them, must have been written before the disk filled.
            EXPECT_LT(kept, kElems);
            EXPECT_EQ(integrity(app.db()), "ok");
            // Logged once, as the disk being full.
            const std::string log = app.log_text();
            EXPECT_EQ(lines_with(log, {"import_p Exec Error: "}), 1u);
            EXPECT_EQ(lines_with(log, {"import_p Exec Error: ", "full"}), 1u);
        }
        // A fresh pool, opened after the server has closed the file, must find the same whole rows
        // and pass the same check.
        db::Pool reopened(db::connection_string("SQLite3", "", "", "", database), db::Kind::Sqlite);
        EXPECT_EQ(integrity(reopened), "ok");
        EXPECT_EQ(whole_rows(reopened), kept);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Products, ExportBomOnlyWhenRefusedOrFailed) {
    add_plan_row("A1", "n", steps_of(1));
    auto worker = member(app, "w");
    // The refused member's export file holds the BOM and nothing else.
    EXPECT_EQ(export_file("", &worker), kBom);
    auto bad = J(app.post("/ptark/export_sap", "not json").body);
    // Even a body that is not JSON is answered with a file id, and that file holds only the BOM.
    EXPECT_EQ(read_file(app.dir() + "/file/" + bad["fileId"].str()), kBom);

    app.db().exec("drop table [sap]");
    EXPECT_EQ(export_file(), kBom);
    EXPECT_NE(app.log_text().find("export_sap Query err:"), std::string::npos);

    // Statements that fail only while their rows are fetched: on the first row, and on row 300,
    // after the headers and well over a buffer of rows have reached the file.
    app.db().exec("create table [sap_rows] ([ID] INTEGER PRIMARY KEY AUTOINCREMENT, [p_id] TEXT, [p_name] TEXT)");
    for (int i = 0; i < 300; ++i)
        app.db().exec("insert into [sap_rows] ([p_id],[p_name]) values (?,?)",
                      {"P" + std::to_string(i), std::string("产品名称")});
    for (const char* fails_from : {"1", "300"}) {
        app.db().exec("drop view if exists [sap]");
        // The ids start at 1, so "1" makes the very first row fail, and "300" lets rows 1 to 299
        // through before row 300 fails.
        app.db().exec(std::string("create view [sap] as select [ID],[p_id],[p_name],case when [ID] < ") + fails_from +
                      " then '' else json_extract('not json','$') end as [data] from [sap_rows]");
        const std::string text = export_file();
        // In both cases the file ends up with the BOM alone, so rows already written to it do not
        // stay.
        EXPECT_TRUE(text == kBom) << "failing from row " << fails_from << ": " << text.size() << " bytes";
    }

    // No directory to write into: no reply body at all.
    std::filesystem::remove_all(app.dir() + "/file");
    // With the file directory gone the reply has no body at all.
    auto none = app.post("/ptark/export_sap", boss.body());
    EXPECT_EQ(none.body, "");
}

TEST_F(Products, ExportRowsAndFilter) {
    // The name holds a comma and quotes, to check that it comes back whole through the CSV
    // quoting.
    ASSERT_EQ(post(1, 0, "A1", "名, \"引号\"", {{1, {"车", "1.5"}}, {2, {"", "2"}}, {3, {"铣", "3"}}}), 0);
    add_row("B2", "no plan", std::nullopt);
    add_plan_row("C3", "long", steps_of(36));

    auto all = export_file();
    ASSERT_EQ(all.rfind(kBom, 0), 0u);
    auto csv = csv_rows(all.substr(kBom.size()));
    ASSERT_EQ(csv.size(), 4u);
    // 72 columns are the id, the name and 35 steps of two cells each.
    ASSERT_EQ(csv[0].size(), 72u);
    EXPECT_EQ(csv[0][size_t{0}], "产品编号");
    EXPECT_EQ(csv[0][1], "产品名称");
    EXPECT_EQ(csv[0][2], "工序1");
    EXPECT_EQ(csv[0][3], "工时1");
    EXPECT_EQ(csv[0][71], "工时35");
    std::vector<std::string> a1(72);
    a1[0] = "A1";
    a1[1] = "名, \"引号\"";
    a1[2] = "车";
    a1[3] = "1.5";
    a1[6] = "铣";  // the hidden step 2 leaves cells 4 and 5 empty
    a1[7] = "3";
    EXPECT_EQ(csv[1], a1);
    for (const auto& r : csv) EXPECT_EQ(r.size(), 72u);
    EXPECT_EQ(csv[2][size_t{0}], "B2");
    // C3's step 35 sits in cells 70 and 71 (2 + 2 × 34 = 70); its step 36 is not exported.
    EXPECT_EQ(csv[3][70], "S35");
    EXPECT_EQ(csv[3][71], "35");

    // Both filters match anywhere and must both hold, so only C3 is left under the header row.
    auto filtered = csv_rows(export_file("\"p_id\":\"3\",\"p_name\":\"lo\"").substr(kBom.size()));
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[1][size_t{0}], "C3");
    auto nothing = export_file("\"p_id\":\"ZZ\"");
    EXPECT_EQ(csv_rows(nothing.substr(kBom.size())).size(), 1u);  // the headers alone
}

TEST_F(Products, ImportTwoThousandThenExport) {
    const size_t n = 2000;
    std::string data;
    std::vector<std::vector<std::string>> plans(n);
    for (size_t i = 0; i < n; ++i) {
        // Step counts cycle through 0..37; every third step is hidden.
        for (size_t s = 0; s < i % 38; ++s) {
            plans[i].push_back("工序" + std::to_string(i) + "-" + std::to_string(s));
            plans[i].push_back(std::to_string(s + 1) + ".5");
            plans[i].push_back(s % 3 == 1 ? "0" : "1");
        }
        if (i) data += ",";
        data += plan_elem("P" + std::to_string(100000 + i), "产品" + std::to_string(i), plans[i]);
    }
    // The steps run past 35 for some products, and those are imported as they stand.
    ASSERT_EQ(call("/ptark/import_plan_t", "\"data\":[" + data + "]")["r"].num(), 0);
    ASSERT_EQ(rows(), static_cast<int64_t>(n));

    auto text = export_file();
    ASSERT_EQ(text.rfind(kBom, 0), 0u);
    auto csv = csv_rows(text.substr(kBom.size()));
    ASSERT_EQ(csv.size(), n + 1);
    for (size_t i = 0; i < n; ++i) {
        const auto& row = csv[i + 1];
        ASSERT_EQ(row.size(), 72u) << i;
        EXPECT_EQ(row[0], "P" + std::to_string(100000 + i));
        EXPECT_EQ(row[1], "产品" + std::to_string(i));
        for (size_t s = 0; s < basic_data::kPlanSteps; ++s) {
            // A step is exported only if the product has it and its flag is "1"; a hidden step or
            // any step past the product's own count leaves both of its cells empty.
            bool shown = s < plans[i].size() / 3 && plans[i][3 * s + 2] == "1";
            EXPECT_EQ(row[2 + 2 * s], shown ? plans[i][3 * s] : "") << i << " step " << s;
            EXPECT_EQ(row[3 + 2 * s], shown ? plans[i][3 * s + 1] : "") << i << " step " << s;
        }
    }
}

}  // namespace
