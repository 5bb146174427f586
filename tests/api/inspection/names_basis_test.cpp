// Inspection item names and the inspection basis over HTTP: add and update, lists with their
// filters and paging, deletes, the import with its transaction per product, the CSV export, the
// model names of the pickers, and the basis change history written by its writer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/admin_api.h"
#include "support/csv_rows.h"
#include "support/eventually.h"
#include "support/failing_trigger.h"
#include "support/json_view.h"

using namespace tark;
using namespace tark::test;

namespace {

struct Basis {
    std::string cn, en = "en", ibase_cn = "依据", ibase_en = "basis", cat = "大类", sub = "小类";
    std::string json(int64_t id = 0) const {
        return "{\"id\":" + std::to_string(id) + ",\"p_name_cn\":" + quoted(cn) + ",\"p_name_en\":" + quoted(en) +
               ",\"p_ibase_cn\":" + quoted(ibase_cn) + ",\"p_ibase_en\":" + quoted(ibase_en) +
               ",\"p_categories\":" + quoted(cat) + ",\"p_sub\":" + quoted(sub) + "}";
    }
};

struct InspectionBasis : AdminApi {
    Caller worker = member(app, "worker");

    int64_t scalar(const std::string& sql, const db::Params& p = {}) {
        auto r = app.db().query(sql, p);
        r.next();
        return r.i64(0);
    }
    int64_t post_imn(int64_t id, const std::string& cn, const std::string& en, const Caller* who = nullptr) {
        return call("/ptark/postimn",
                    "\"data\":{\"id\":" + std::to_string(id) + ",\"imn_cn\":" + quoted(cn) +
                        ",\"imn_en\":" + quoted(en) + "}",
                    who)["r"]
            .num();
    }
    int64_t post_basis(const Basis& b, int64_t id = 0, const Caller* who = nullptr) {
        return call("/ptark/postibase", "\"data\":" + b.json(id), who)["r"].num();
    }
    int64_t import(const std::vector<Basis>& rows) {
        std::string data;
        for (const auto& b : rows) data += (data.empty() ? "" : ",") + b.json();
        return call("/ptark/import_ibase", "\"data\":[" + data + "]")["r"].num();
    }
    // "user/product/word" of every basis history row, newest first, once `n` rows are there.
    std::vector<std::string> history(size_t n, const std::string& p_name = "") {
        return change_history("/ptark/get_ibase_op_history", n, p_name);
    }
    std::string export_file(const std::string& p_name, const Caller* who = nullptr) {
        return exported("/ptark/export_ibase", "\"p_name\":" + quoted(p_name), who);
    }
    std::vector<std::string> basis_names() {
        std::vector<std::string> out;
        auto r = app.db().query("select [p_name_cn],[p_name_en] from [ibase] order by ID");
        while (r.next()) {
            std::string cn = r.text(0);
            out.push_back(cn + ":" + r.text(1));
        }
        return out;
    }
};

TEST_F(InspectionBasis, NamePairAddAndUpdateByTheClientsId) {
    EXPECT_EQ(post_imn(0, "外观", "Appearance"), 0);
    int64_t id = scalar("select [ID] from [imn] where [imn_cn]='外观'");
    // An existing Chinese name updates the row the client names; id 0 names none and changes nothing.
    EXPECT_EQ(post_imn(0, "外观", "Look"), 0);
    EXPECT_EQ(scalar("select count(*) from [imn] where [imn_en]='Appearance'"), 1);
    EXPECT_EQ(post_imn(id, "外观", "Look"), 0);
    EXPECT_EQ(scalar("select count(*) from [imn] where [imn_en]='Look'"), 1);
    EXPECT_EQ(scalar("select count(*) from [imn]"), 1);

    EXPECT_EQ(post_imn(0, "尺寸", "Size", &worker), -1);
    EXPECT_EQ(scalar("select count(*) from [imn]"), 1);

    app.db().exec("alter table [imn] rename to [imn_away]");
    EXPECT_EQ(post_imn(0, "尺寸", "Size"), -1);
    app.db().exec("alter table [imn_away] rename to [imn]");
    EXPECT_NE(app.log_text().find("[E] postimn get user cnt err:"), std::string::npos);
}

TEST_F(InspectionBasis, ListsPageInTheirOwnOrderWithContainsFilters) {
    for (const char* n : {"外观检查", "尺寸", "外观颜色"}) post_imn(0, n, "x");
    for (const char* n : {"阀门A", "泵", "阀门B"}) post_basis({.cn = n});

    struct Case {
        const char* path;
        const char* filter_key;
        const char* filter;
        int index, count;
        int64_t total;
        std::vector<std::string> names;  // null data when empty
    };
    const Case cases[] = {
        {"/ptark/get_imn", "f_name", "", 1, 10, 3, {"外观检查", "尺寸", "外观颜色"}},
        {"/ptark/get_imn", "f_name", "外观", 1, 10, 2, {"外观检查", "外观颜色"}},
        {"/ptark/get_imn", "f_name", "", 2, 2, 3, {"外观颜色"}},
        {"/ptark/get_imn", "f_name", "", 0, 2, 3, {}},  // negative skip: refused by the database
        {"/ptark/get_imn", "f_name", "", 1, 0, 3, {}},
        {"/ptark/get_ibase", "p_name", "", 1, 10, 3, {"阀门B", "泵", "阀门A"}},
        {"/ptark/get_ibase", "p_name", "门", 1, 10, 2, {"阀门B", "阀门A"}},
        {"/ptark/get_ibase", "p_name", "", 2, 2, 3, {"阀门A"}},
        {"/ptark/get_ibase", "p_name", "", 0, 2, 3, {}},
        {"/ptark/get_ibase", "p_name", "无", 1, 10, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.filter + " " + std::to_string(c.index) + "/" +
                     std::to_string(c.count));
        auto j = call(c.path, std::string("\"") + c.filter_key + "\":" + quoted(c.filter) +
                                  ",\"index\":" + std::to_string(c.index) + ",\"count\":" + std::to_string(c.count));
        EXPECT_EQ(j["total"].num(), c.total);
        const char* key = std::string(c.path) == "/ptark/get_imn" ? "imn_cn" : "p_name_cn";
        std::vector<std::string> got;
        for (size_t i = 0; i < j["data"].size(); ++i) got.push_back(j["data"][i][key].str());
        EXPECT_EQ(got, c.names);
        if (c.names.empty()) {
            EXPECT_TRUE(j["data"].is_null());
        }
    }
    auto row = call("/ptark/get_ibase", "\"p_name\":\"泵\",\"index\":1,\"count\":1")["data"][size_t{0}];
    EXPECT_EQ(row.keys(), "id,p_name_cn,p_name_en,p_ibase_cn,p_ibase_en,p_categories,p_sub");
    EXPECT_EQ(row["p_sub"].str(), "小类");

    for (const char* path : {"/ptark/get_imn", "/ptark/get_ibase"}) {
        auto j = call(path, "\"index\":1,\"count\":10", &worker);
        EXPECT_TRUE(j["data"].is_null()) << path;
        EXPECT_EQ(j["total"].num(), 0) << path;
    }
}

TEST_F(InspectionBasis, DeletesStopAtTheFirstFailure) {
    for (const char* n : {"a", "b", "c"}) post_imn(0, n, "x");
    for (const char* n : {"a", "b", "c"}) post_basis({.cn = n});
    for (const std::string t : {"imn", "ibase"}) {
        SCOPED_TRACE(t);
        const std::string path = "/ptark/del_" + t;
        const std::string key = t == "imn" ? "imn_cn" : "p_name_cn";
        auto id_of = [&](const char* n) { return scalar("select [ID] from [" + t + "] where [" + key + "]=?", {n}); };
        auto ids = [](std::initializer_list<int64_t> v) {
            std::string s;
            for (auto i : v) s += (s.empty() ? "" : ",") + ("{\"id\":" + std::to_string(i) + "}");
            return "\"ids\":[" + s + "]";
        };
        EXPECT_EQ(call(path, ids({id_of("a")}), &worker)["r"].num(), -1);
        EXPECT_EQ(call(path, ids({}))["r"].num(), 0);
        EXPECT_EQ(call(path, ids({9999}))["r"].num(), 0);
        EXPECT_EQ(scalar("select count(*) from [" + t + "]"), 3);

        app.db().exec("CREATE TRIGGER [keep_c] BEFORE DELETE ON [" + t + "] WHEN OLD.[" + key +
                      "] = 'c' BEGIN SELECT RAISE(ABORT, 'kept'); END");
        EXPECT_EQ(call(path, ids({id_of("a"), id_of("c"), id_of("b")}))["r"].num(), -1);
        EXPECT_EQ(scalar("select count(*) from [" + t + "]"), 2);  // a went, c refused, b never tried
        app.db().exec("DROP TRIGGER [keep_c]");
        EXPECT_NE(app.log_text().find("[I] del_" + t + " Exec Error: "), std::string::npos);
    }
}

TEST_F(InspectionBasis, PostAddsOrUpdatesTheRowFoundByNameAndQueuesItsHistory) {
    EXPECT_EQ(post_basis({.cn = "阀门", .en = "Valve"}), 0);
    EXPECT_EQ(post_basis({.cn = "阀门", .en = "Valve 2"}, 12345), 0);  // the client's id is not used
    EXPECT_EQ(basis_names(), (std::vector<std::string>{"阀门:Valve 2"}));
    EXPECT_EQ(post_basis({.cn = "泵"}, 0, &worker), -1);

    app.db().exec(
        "CREATE TRIGGER [no_pump] BEFORE INSERT ON [ibase] WHEN NEW.[p_name_cn] = '泵' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(post_basis({.cn = "泵"}), -1);
    EXPECT_NE(app.log_text().find("[I] postibase Exec Error: "), std::string::npos);
    EXPECT_EQ(post_basis({.cn = "水箱"}), 0);

    // Refused and failed posts queued nothing: the third entry is the tank.
    EXPECT_EQ(history(3), (std::vector<std::string>{"admin/水箱/新增", "admin/阀门/更新", "admin/阀门/新增"}));
    EXPECT_EQ(history(1, "阀门"), (std::vector<std::string>{"admin/阀门/更新", "admin/阀门/新增"}));
    // The product name of a history matches exactly.
    EXPECT_TRUE(call("/ptark/get_ibase_op_history", "\"p_name\":\"阀\"")["data"].is_null());
    EXPECT_TRUE(call("/ptark/get_ibase_op_history", "", &worker)["data"].is_null());

    // The writer stamps each entry with its own clock reading.
    auto r = app.db().query("select [op_time] from [ibase_op_history]");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), local_datetime(app.clock().now()));
}

TEST_F(InspectionBasis, ImportReplacesEachProductInOneTransaction) {
    post_basis({.cn = "C", .en = "old C"});
    post_basis({.cn = "A", .en = "old A"});
    history(2);

    // The same product twice: the second replaces the first, and both are recorded as added.
    EXPECT_EQ(import({{.cn = "B", .en = "b1"}, {.cn = "B", .en = "b2"}}), 0);
    EXPECT_EQ(basis_names(), (std::vector<std::string>{"C:old C", "A:old A", "B:b2"}));

    // The third insert fails: the first two stay written and recorded, C keeps its old row.
    app.db().exec(
        "CREATE TRIGGER [no_new_c] BEFORE INSERT ON [ibase] WHEN NEW.[p_name_cn] = 'C' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(import({{.cn = "A", .en = "new A"}, {.cn = "D", .en = "d"}, {.cn = "C", .en = "new C"}, {.cn = "E"}}),
              -1);
    EXPECT_EQ(basis_names(), (std::vector<std::string>{"C:old C", "B:b2", "A:new A", "D:d"}));
    EXPECT_NE(app.log_text().find("[I] import_ibase Exec Error: "), std::string::npos);

    EXPECT_EQ(import({}), 0);
    EXPECT_EQ(call("/ptark/import_ibase", "\"data\":[" + Basis{.cn = "F"}.json() + "]", &worker)["r"].num(), -1);
    EXPECT_EQ(history(6), (std::vector<std::string>{"admin/D/新增", "admin/A/新增", "admin/B/新增", "admin/B/新增",
                                                    "admin/A/新增", "admin/C/新增"}));
}

// A product whose delete fails keeps its old rows beside the new one, however the engine ended the
// delete (ROLLBACK ends its transaction too): the import goes on, each product still replaced in
// one transaction of its own.
TEST_F(InspectionBasis, ImportGoesOnPastAFailedDelete) {
    for (Raise raise : {Raise::Abort, Raise::Rollback}) {
        SCOPED_TRACE(raise_name(raise));
        app.db().exec("delete from [ibase]");
        post_basis({.cn = "A", .en = "old A"});
        post_basis({.cn = "B", .en = "old B"});
        FailingTrigger kept(app, "DELETE ON [ibase]", "OLD.[p_name_cn]='A'", raise,
                            std::string("kept ") + raise_name(raise));
        EXPECT_EQ(import({{.cn = "A", .en = "new A"}, {.cn = "B", .en = "new B"}}), 0);
        EXPECT_EQ(basis_names(), (std::vector<std::string>{"A:old A", "A:new A", "B:new B"}));
        // The insert after the failed delete fails: the product is left as it was and the import stops.
        app.db().exec(
            "CREATE TRIGGER [no_new_c] BEFORE INSERT ON [ibase] WHEN NEW.[p_name_cn] = 'A' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_EQ(import({{.cn = "A", .en = "newer A"}, {.cn = "C"}}), -1);
        app.db().exec("DROP TRIGGER [no_new_c]");
        EXPECT_EQ(basis_names(), (std::vector<std::string>{"A:old A", "A:new A", "B:new B"}));
    }
}

TEST_F(InspectionBasis, ExportWritesTheFilteredBasisNewestFirst) {
    // Refused: the file holds the byte-order mark alone.
    EXPECT_EQ(export_file("", &worker), kBom);
    EXPECT_EQ(export_file("无"),
              kBom + "产品型号及名称(中),产品型号及名称(英),检验依据(中),检验依据(英),产品大类,产品小类\n");

    post_basis({.cn = "阀门A", .en = "Valve, A", .ibase_cn = "GB \"1\""});
    post_basis({.cn = "泵"});
    post_basis({.cn = "阀门B"});
    auto text = export_file("阀门");
    ASSERT_EQ(text.substr(0, 3), kBom);
    auto rows = csv_rows(text.substr(3));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"阀门B", "en", "依据", "basis", "大类", "小类"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"阀门A", "Valve, A", "GB \"1\"", "basis", "大类", "小类"}));
    EXPECT_EQ(csv_rows(export_file("").substr(3)).size(), 4u);

    app.db().exec("alter table [ibase] rename to [ibase_away]");
    EXPECT_EQ(export_file(""), kBom);
    app.db().exec("alter table [ibase_away] rename to [ibase]");
    EXPECT_NE(app.log_text().find("[E] export_ibase Query err:"), std::string::npos);

    // A statement that fails only on its last row, after the header and well over a buffer of
    // rows have gone out: the file goes back to its mark alone.
    for (int i = 0; i < 300; ++i)
        app.db().exec("insert into [ibase] ([p_name_cn],[p_sub]) values (?,?)",
                      {"型号" + std::to_string(i), std::string("小类")});
    app.db().exec("alter table [ibase] rename to [ibase_away]");
    app.db().exec(
        "create view [ibase] as select [ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],"
        "case when [ID] > 1 then [p_sub] else json_extract('not json','$') end as [p_sub] from [ibase_away]");
    EXPECT_EQ(export_file(""), kBom);
}

TEST_F(InspectionBasis, ModelNamesForPickersAnyLoggedInUserNewestFirst) {
    EXPECT_TRUE(call("/ptark/get_p_name_options", "", &worker)["data"].is_null());
    post_basis({.cn = "阀门"});
    post_basis({.cn = "泵"});
    app.db().exec("insert into [ibase] ([p_name_cn]) values ('阀门')");  // a second row of one name is kept
    auto j = call("/ptark/get_p_name_options", "", &worker);
    ASSERT_EQ(j["data"].size(), 3u);
    EXPECT_EQ(j["data"][size_t{0}].str(), "阀门");
    EXPECT_EQ(j["data"][1].str(), "泵");
    EXPECT_EQ(j["data"][2].str(), "阀门");
    Caller gone{"worker", "not-the-session"};
    EXPECT_TRUE(call("/ptark/get_p_name_options", "", &gone)["data"].is_null());
}

}  // namespace
