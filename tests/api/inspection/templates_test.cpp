// Inspection templates over HTTP: saving replaces a product's template in one transaction and
// records the change, the list with its filter, deletes, the CSV export with rows of their own
// width, and the template change history written by its writer.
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

// One item named `name` with `results` results "<name>r<k>" / "<name>e<k>".
std::string item(const std::string& name, int results) {
    std::string rc;
    for (int k = 1; k <= results; ++k)
        rc += (k > 1 ? "," : "") + ("{\"result_cn\":" + quoted(name + "r" + std::to_string(k)) +
                                    ",\"result_en\":" + quoted(name + "e" + std::to_string(k)) + "}");
    return "{\"inspection_items_cn\":" + quoted(name) + ",\"inspection_items_en\":" + quoted(name + " en") +
           ",\"inspection_rs_cn\":\"要求\",\"inspection_rs_en\":\"req\",\"inspection_scheme_cn\":\"目测\","
           "\"inspection_scheme_en\":\"visual\",\"inspection_type\":\"选择\",\"result_contain\":" +
           (results ? "[" + rc + "]" : "null") + "}";
}

struct InspectionTemplates : AdminApi {
    Caller worker = member(app, "worker");

    // Joins the given item objects into the "data" array and returns the reply's "r": 0 for a save
    // that went through, -1 for a refused or failed one. A null who leaves the caller to call,
    // which the history shows as admin.
    int64_t save(const std::string& p_name, const std::vector<std::string>& items, const Caller* who = nullptr) {
        std::string data;
        // An empty list sends "data":[], as the pump save in AFailedInsertKeepsTheOldTemplate
        // does.
        for (const auto& i : items) data += (data.empty() ? "" : ",") + i;
        return call("/ptark/post_inspection", "\"p_name\":" + quoted(p_name) + ",\"data\":[" + data + "]", who)["r"]
            .num();
    }
    // "id:p_name" of every template row, in ID order.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // Reads the table directly rather than through the API, so the IDs show whether a save
        // replaced a row or kept it.
        auto r = app.db().query("select [ID],[p_name] from [inspection_template] order by ID");
        while (r.next()) {
            int64_t id = r.i64(0);
            out.push_back(std::to_string(id) + ":" + r.text(1));
        }
        return out;
    }
    // The raw text starts with the 3-byte kBom mark, which the tests strip with substr(3) before
    // parsing the CSV.
    std::string export_file(const std::string& p_name, const Caller* who = nullptr) {
        return exported("/ptark/export_inspection", "\"p_name\":" + quoted(p_name), who);
    }
    // Entries come back newest first. A non-empty p_name narrows them to that product.
    std::vector<std::string> history(size_t n, const std::string& p_name = "") {
        return change_history("/ptark/get_inspection_op_history", n, p_name);
    }
};

TEST_F(InspectionTemplates, SavingReplacesTheTemplateAndRecordsTheChange) {
    EXPECT_EQ(save("阀门", {item("外观", 1)}), 0);
    EXPECT_EQ(save("泵", {item("尺寸", 0)}), 0);
    EXPECT_EQ(save("阀门", {item("外观", 2), item("颜色", 0)}), 0);
    // Traced: 阀门 gets ID 1 and 泵 gets ID 2. Saving 阀门 again removes row 1 and inserts row 3, so
    // the list reads "2:泵", "3:阀门".
    EXPECT_EQ(rows(), (std::vector<std::string>{"2:泵", "3:阀门"}));  // one row remains, with a new ID

    auto j = call("/ptark/get_inspection", "\"p_name\":\"阀门\",\"index\":1,\"count\":10");
    ASSERT_EQ(j["data"].size(), 1u);
    auto items = j["data"][size_t{0}]["data"];
    ASSERT_EQ(items.size(), 2u);
    // keys() joins an object's keys with commas, so this pins both the set of item fields and
    // their order.
    EXPECT_EQ(items[size_t{0}].keys(),
              "inspection_items_cn,inspection_items_en,inspection_rs_cn,inspection_rs_en,inspection_scheme_cn,"
              "inspection_scheme_en,inspection_type,result_contain");
    // Index 1 is the second of the two results that item("外观", 2) built.
    EXPECT_EQ(items[size_t{0}]["result_contain"][1]["result_en"].str(), "外观e2");
    EXPECT_TRUE(items[1]["result_contain"].is_null());

    // The worker is refused. The next check shows that no history entry for 水箱 was written.
    EXPECT_EQ(save("水箱", {item("外观", 1)}, &worker), -1);
    EXPECT_EQ(history(3), (std::vector<std::string>{"admin/阀门/新增（修改）", "admin/泵/新增（修改）",
                                                    "admin/阀门/新增（修改）"}));
    EXPECT_EQ(history(1, "泵"), (std::vector<std::string>{"admin/泵/新增（修改）"}));
    // "阀" is only part of a name, and it matches nothing here. The template list, by contrast,
    // matches contained text.
    EXPECT_TRUE(call("/ptark/get_inspection_op_history", "\"p_name\":\"阀\"")["data"].is_null());
    EXPECT_TRUE(call("/ptark/get_inspection_op_history", "", &worker)["data"].is_null());

    // Only the first history row is read. Its time is the app clock's current time as a local
    // datetime.
    auto r = app.db().query("select [op_time] from [inspection_op_history]");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), local_datetime(app.clock().now()));
}

TEST_F(InspectionTemplates, AFailedInsertKeepsTheOldTemplate) {
    save("阀门", {item("外观", 1)});
    history(1);
    app.db().exec(
        "CREATE TRIGGER [no_templates] BEFORE INSERT ON [inspection_template] "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses every insert, so the save fails with -1. It must be dropped before the
    // next save can succeed.
    EXPECT_EQ(save("阀门", {item("颜色", 0)}), -1);
    app.db().exec("DROP TRIGGER [no_templates]");
    EXPECT_NE(app.log_text().find("[I] post_inspection Exec Error: "), std::string::npos);
    // The old row keeps ID 1 and its 外观 data, so the delete that came before the failed insert did
    // not stay.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:阀门"}));
    auto r = app.db().query("select [data] from [inspection_template]");
    ASSERT_TRUE(r.next());
    EXPECT_NE(r.text(0).find("外观"), std::string::npos);

    // No entry for the failed save: the next entry written is the pump's.
    save("泵", {});
    EXPECT_EQ(history(2), (std::vector<std::string>{"admin/泵/新增（修改）", "admin/阀门/新增（修改）"}));
}

// The delete's outcome is not looked at, however the engine ended it: undone alone (ABORT) or with
// its transaction (ROLLBACK, as a full disk or an I/O error does), the insert still comes in with
// it, in one transaction, and the old row stays beside the new one.
TEST_F(InspectionTemplates, AFailedDeleteLeavesTheOldTemplateBesideTheNewOne) {
    // Each round adds two successful saves: the first and the second, which succeeds despite the
    // failing delete. The third save fails and writes no entry, so history(saved).front() is the
    // newest entry for this round's name.
    int saved = 0;
    for (Raise raise : {Raise::Abort, Raise::Rollback}) {
        SCOPED_TRACE(raise_name(raise));
        const std::string name = std::string("阀门") + raise_name(raise);
        save(name, {item("外观", 1)});
        {
            // This trigger makes deletes of this round's rows fail, using the given raise mode.
            FailingTrigger kept(app, "DELETE ON [inspection_template]", "OLD.[p_name]='" + name + "'", raise,
                                std::string("kept ") + raise_name(raise));
            EXPECT_EQ(save(name, {item("颜色", 0)}), 0);
            // An insert that fails after the failed delete undoes the whole save.
            app.db().exec(
                "CREATE TRIGGER [no_templates] BEFORE INSERT ON [inspection_template] "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
            // A failed insert still returns -1 here, and the check below finds no third row for
            // this name.
            EXPECT_EQ(save(name, {item("尺寸", 0)}), -1);
            app.db().exec("DROP TRIGGER [no_templates]");
        }
        saved += 2;
        auto r = app.db().query("select [data] from [inspection_template] where [p_name]=? order by ID", {name});
        std::vector<std::string> items;
        while (r.next()) items.push_back(r.text(0).find("外观") != std::string::npos ? "old" : "new");
        EXPECT_EQ(items, (std::vector<std::string>{"old", "new"}));
        EXPECT_EQ(history(static_cast<size_t>(saved)).front(), "admin/" + name + "/新增（修改）");
    }
    // Two rounds, each leaving an old row and a new row, make 4 rows.
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(InspectionTemplates, SavedWithoutItemsStoresNull) {
    // With no "data" key at all, the template is stored as the text "null", just as with an
    // explicit null.
    EXPECT_EQ(call("/ptark/post_inspection", "\"p_name\":\"阀门\"")["r"].num(), 0);
    EXPECT_EQ(call("/ptark/post_inspection", "\"p_name\":\"\",\"data\":null")["r"].num(), 0);  // the empty name too
    auto r = app.db().query("select [data] from [inspection_template] order by ID");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.text(0), "null");
    }
    // Undecodable data is listed with a null data field, like the stored nulls. Being newest, 泵 is
    // listed first.
    app.db().exec("insert into [inspection_template] ([p_name],[data]) values ('泵','not json')");
    auto j = call("/ptark/get_inspection", "\"index\":1,\"count\":10");
    ASSERT_EQ(j["data"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(j["data"][i]["data"].is_null()) << i;
    EXPECT_EQ(j["data"][size_t{0}]["p_name"].str(), "泵");
    // The null template exports only its header row of 7 titles.
    EXPECT_EQ(csv_rows(export_file("阀门").substr(3)).at(0).size(), 7u);
}

TEST_F(InspectionTemplates, ListFiltersByContainedNameNewestFirst) {
    for (const char* n : {"阀门A", "泵", "阀门B"}) save(n, {item("外观", 1)});
    struct Case {
        const char* p_name;
        int index, count;
        int64_t total;
        std::vector<std::string> names;
    };
    // Page 2 of size 2 holds only the third-newest name. Index 0 returns an empty page but still
    // reports the full total.
    const Case cases[] = {
        {"", 1, 10, 3, {"阀门B", "泵", "阀门A"}},
        {"门", 1, 10, 2, {"阀门B", "阀门A"}},
        {"", 2, 2, 3, {"阀门A"}},
        {"", 0, 2, 3, {}},
        {"水", 1, 10, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.p_name) + " " + std::to_string(c.index));
        auto j =
            call("/ptark/get_inspection", "\"p_name\":" + quoted(c.p_name) + ",\"index\":" + std::to_string(c.index) +
                                              ",\"count\":" + std::to_string(c.count));
        EXPECT_EQ(j["total"].num(), c.total);
        std::vector<std::string> got;
        for (size_t i = 0; i < j["data"].size(); ++i) got.push_back(j["data"][i]["p_name"].str());
        EXPECT_EQ(got, c.names);
        // An empty page comes back as null rather than as an empty array.
        if (c.names.empty()) {
            EXPECT_TRUE(j["data"].is_null());
        }
    }
    auto refused = call("/ptark/get_inspection", "\"index\":1,\"count\":10", &worker);
    EXPECT_EQ(refused["total"].num(), 0);
    EXPECT_TRUE(refused["data"].is_null());
}

TEST_F(InspectionTemplates, DeleteStopsAtTheFirstFailure) {
    for (const char* n : {"a", "b", "c"}) save(n, {});
    // The worker is refused. An empty list and an unknown ID both count as success.
    EXPECT_EQ(call("/ptark/del_inspection", "\"ids\":[{\"id\":1}]", &worker)["r"].num(), -1);
    EXPECT_EQ(call("/ptark/del_inspection", "\"ids\":[]")["r"].num(), 0);
    EXPECT_EQ(call("/ptark/del_inspection", "\"ids\":[{\"id\":99}]")["r"].num(), 0);
    app.db().exec(
        "CREATE TRIGGER [keep_c] BEFORE DELETE ON [inspection_template] WHEN OLD.[p_name] = 'c' "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // ID 1 is deleted, and the trigger aborts the delete of ID 3. ID 2 is never tried, so both b
    // and c remain.
    EXPECT_EQ(call("/ptark/del_inspection", "\"ids\":[{\"id\":1},{\"id\":3},{\"id\":2}]")["r"].num(), -1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"2:b", "3:c"}));
    EXPECT_NE(app.log_text().find("[I] del_inspection Exec Error: "), std::string::npos);
}

TEST_F(InspectionTemplates, ExportRowsHaveTheirOwnNumberOfResults) {
    // The items have 1, 3 and 0 results. The comma in "尺寸, 长" checks CSV quoting.
    save("阀门", {item("外观", 1), item("尺寸, 长", 3), item("颜色", 0)});
    auto text = export_file("阀门");
    ASSERT_EQ(text.substr(0, 3), kBom);
    auto rows = csv_rows(text.substr(3));
    ASSERT_EQ(rows.size(), 4u);
    // The header's width is 7 fixed titles plus a pair for each result of the widest item:
    // 7+2×3=13. The data rows are 9, 13 and 7 wide.
    EXPECT_EQ(rows[0].size(), 13u);
    EXPECT_EQ(rows[0][0], "检验项目中");
    EXPECT_EQ(rows[0][6], "结果类型");
    EXPECT_EQ(rows[0][11], "结果（中）");
    EXPECT_EQ(rows[0][12], "结果（英）");
    EXPECT_EQ(rows[1].size(), 9u);
    EXPECT_EQ(rows[2].size(), 13u);
    EXPECT_EQ(rows[3].size(), 7u);
    EXPECT_EQ(rows[2][0], "尺寸, 长");
    // The third result pair starts at column 7+2×2=11.
    EXPECT_EQ(rows[2][11], "尺寸, 长r3");
    EXPECT_EQ(rows[2][12], "尺寸, 长e3");
    EXPECT_EQ(rows[3], (std::vector<std::string>{"颜色", "颜色 en", "要求", "req", "目测", "visual", "选择"}));

    // Only the exact product counts, and the last of its rows that decodes wins.
    app.db().exec("insert into [inspection_template] ([p_name],[data]) values ('阀门', ?)",
                  {"[" + item("后加", 2) + "]"});
    app.db().exec("insert into [inspection_template] ([p_name],[data]) values ('阀门', 'broken')");
    app.db().exec("insert into [inspection_template] ([p_name],[data]) values ('阀门X', ?)",
                  {"[" + item("X", 5) + "]"});
    // 阀门X is left out, and the last 'broken' row does not decode. So 后加's row wins, giving a width
    // of 7+2×2=11 and one data row.
    rows = csv_rows(export_file("阀门").substr(3));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 11u);
    EXPECT_EQ(rows[1][0], "后加");

    // A product without a template: the header of 7 titles. Empty name or refused: the mark alone.
    EXPECT_EQ(export_file("泵"), kBom + "检验项目中,检验项目英,检验要求中,检验要求英,检验方法中,检验方法英,结果类型\n");
    EXPECT_EQ(export_file(""), kBom);
    EXPECT_EQ(export_file("阀门", &worker), kBom);
}

}  // namespace
