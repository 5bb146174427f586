// Inspection reports over HTTP: the blank form from template and basis, the multi-unit submission
// cut into one row per unit, the single submission stored as sent, the replacement of a unit's
// report, the transaction around a submission, the ledgers with their filters, paging and delete,
// and every stored report reaching the PDF queue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "inspection/inspection_state.h"
#include "inspection/report_pdf.h"
#include "inspection/report_records.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/failing_trigger.h"
#include "support/json_view.h"

using namespace tark;
using namespace tark::test;
using tark::inspection::Inspection_info_ex;
using tark::inspection::report_multi_template;

namespace {

// The two marks the server writes into if_ok. In the multi-unit test, kOk goes to units not listed
// in an item's failing serials and kBad to those listed.
const std::string kOk = "\xE2\x88\x9A";
const std::string kBad = "\xC3\x97";

// fails becomes the item's serial_sets, the list of failing units. The attachment name is derived
// from the item name, so each item's attachment can be recognised in the stored data.
Inspection_info_ex item(const std::string& name, const std::string& result, const std::string& fails) {
    Inspection_info_ex i;
    i.inspection_items_cn = name;
    i.inspection_rs_cn = "要求";
    i.result = result;
    i.serial_sets = fails;
    i.attach_file = name + ".png";
    return i;
}

// Audit_time starts at a fixed old date, so a test can tell when the server replaces it with
// today's date and when it keeps what was sent.
report_multi_template report(const std::string& p_name, const std::string& node, const std::string& serials,
                             std::vector<Inspection_info_ex> items = {}) {
    report_multi_template r;
    r.p_name_cn = p_name;
    r.p_name_en = "model";
    r.time = "2024-05-06";
    r.inspection_node = node;
    r.serial_sets = serials;
    r.inspection_data = std::move(items);
    r.fin_result = "合格";
    r.non_conformity_treatment = "返工返修";
    r.Inspector = "张三";
    r.Audit_time = "2000-01-01";
    return r;
}

// One stored row, as the tests look at it.
struct Row {
    // Declared in the same order as the columns selected in rows(), except data, which is decoded
    // from data_text.
    std::string time, p_name, node, serial, fin_result, treatment, inspector, auditor, file, file_en;
    report_multi_template data;
    std::string data_text;
};

// Each test gets a fresh app. Calls default to the member worker, and boss is the admin.
struct Reports : ::testing::Test {
    TestApp app;
    Caller boss = admin(app);
    Caller worker = member(app, "worker");

    // The PDF loop is held so that every queued report stays on the queue for the test to read.
    Reports() { app.app().context().inspection->stop(); }

    // A null who means the worker. The caller's body() wraps rest with its session fields, and the
    // reply body is parsed as JSON.
    JV call(const std::string& path, const std::string& rest = "", const Caller* who = nullptr) {
        return J(app.post(path, (who ? *who : worker).body(rest)).body);
    }
    // Returns the reply's r. The tests below expect 0 for stored, 1 for a result count that does
    // not match the units, and -1 for a refused caller or a failed statement.
    int64_t submit(const char* route, const report_multi_template& r, const Caller* who = nullptr) {
        return call(route, "\"data\":" + json::encode(r), who)["r"].num();
    }
    int64_t post_m(const report_multi_template& r, const Caller* who = nullptr) {
        return submit("/ptark/post_report", r, who);
    }
    int64_t post_s(const report_multi_template& r, const Caller* who = nullptr) {
        return submit("/ptark/post_report_s", r, who);
    }
    // Reads every stored report in ID order, which is insertion order. A replaced unit therefore
    // reappears at the end.
    std::vector<Row> rows() {
        std::vector<Row> out;
        auto r = app.db().query(
            "select [time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],[inspector],"
            "[auditor],[file],[file_en],[data] from [inspection_report] order by [ID]");
        while (r.next()) {
            Row w;
            int col = 0;
            // The pointer list follows the select's column order. The eleventh column, [data],
            // lands in data_text at index 10 and is decoded just below.
            for (std::string* field : {&w.time, &w.p_name, &w.node, &w.serial, &w.fin_result, &w.treatment,
                                       &w.inspector, &w.auditor, &w.file, &w.file_en, &w.data_text})
                *field = r.text(col++);
            w.data = json::decode<report_multi_template>(w.data_text);
            out.push_back(std::move(w));
        }
        return out;
    }
    // Product, serial and node are joined so that one vector comparison checks which units are
    // stored, with which node, in which order.
    std::vector<std::string> serials() {
        std::vector<std::string> out;
        for (const auto& r : rows()) out.push_back(r.p_name + "/" + r.serial + "/" + r.node);
        return out;
    }
    // Everything waiting on the report queue, in order, as JSON texts.
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        while (auto r = app.app().context().inspection->g_report_data.try_pop()) out.push_back(json::encode(*r));
        return out;
    }
    void add_template(const std::string& p_name, const std::string& data) {
        app.db().exec("insert into [inspection_template] ([p_name],[data]) values (?,?)", {p_name, data});
    }
    void add_basis(const std::string& cn, const std::string& en, const std::string& basis) {
        app.db().exec("insert into [ibase] ([p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en]) values (?,?,?,?)",
                      {cn, en, basis, basis + " en"});
    }
    // Uses the app's own clock in local time, in the same year-month-day format the form and the
    // audit date use.
    std::string today() { return format_local(app.clock().now(), "%Y-%m-%d"); }
};

// The exact key order of a form reply. Even refused and empty replies must keep it.
const char* kReportKeys =
    "p_name_cn,p_name_en,p_ibase_cn,p_ibase_en,time,inspection_node,serial_sets,inspection_data,fin_result,"
    "non_conformity_treatment,Inspector,Auditor,Audit_time";

TEST_F(Reports, FormFromTemplateAndBasis) {
    const std::string two_items =
        R"([{"inspection_items_cn":"外观","inspection_items_en":"look","inspection_rs_cn":"无划痕","inspection_rs_en":"no scratch",)"
        R"("inspection_scheme_cn":"目测","inspection_scheme_en":"visual","inspection_type":"选择",)"
        R"("result_contain":[{"result_cn":"合格","result_en":"pass"}]},{"inspection_items_cn":"尺寸"}])";
    add_template("阀门", two_items);
    // Template rows for one product are concatenated. This product ends up with three items: two
    // from the first row and one from this row.
    add_template("阀门", R"([{"inspection_items_cn":"颜色"}])");  // a second row adds its items
    add_basis("阀门", "old valve", "旧依据");
    // When several basis rows share a product name, the names and basis come from the last one.
    add_basis("阀门", "Valve", "GB 1");  // the last basis row counts
    add_basis("泵", "Pump", "GB 2");     // basis without template
    add_template("水箱", two_items);     // template without basis
    // A template whose text is "null" yields zero items. The next row's text that is not JSON does
    // the same.
    add_template("管", "null");
    add_template("阀", "not json");

    auto f = call("/ptark/get_report_multi_template", "\"p_name\":\"阀门\"");
    EXPECT_EQ(f.keys(), kReportKeys);
    EXPECT_EQ(f["p_name_cn"].str(), "阀门");
    EXPECT_EQ(f["p_name_en"].str(), "Valve");
    EXPECT_EQ(f["p_ibase_cn"].str(), "GB 1");
    EXPECT_EQ(f["p_ibase_en"].str(), "GB 1 en");
    EXPECT_EQ(f["time"].str(), today());
    EXPECT_EQ(f["Inspector"].str(), "worker");
    for (const char* k :
         {"inspection_node", "serial_sets", "fin_result", "non_conformity_treatment", "Auditor", "Audit_time"})
        EXPECT_EQ(f[k].str(), "") << k;
    auto items = f["inspection_data"];
    // 3 items = the two of the first template row plus the one of the second.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].keys(),
              "inspection_items_cn,inspection_items_en,inspection_rs_cn,inspection_rs_en,inspection_scheme_cn,"
              "inspection_scheme_en,inspection_type,result_contain,result,if_ok,serial_sets,attach_file");
    EXPECT_EQ(items[0]["inspection_scheme_en"].str(), "visual");
    EXPECT_EQ(items[0]["result_contain"][0]["result_en"].str(), "pass");
    // An item with no result_contain in the template comes back as null, not as an empty list.
    EXPECT_TRUE(items[1]["result_contain"].is_null());
    EXPECT_EQ(items[2]["inspection_items_cn"].str(), "颜色");
    // Every per-unit field starts empty in a blank form, whatever the template held.
    for (size_t i = 0; i < 3; ++i)
        for (const char* k : {"result", "if_ok", "serial_sets", "attach_file"}) EXPECT_EQ(items[i][k].str(), "") << k;

    struct Case {
        const char* p_name;
        const Caller* who;
        bool dated;  // time and inspector set
        size_t items;
    };
    // The right user name with a session that does not match, which the server refuses.
    const Caller offline{"worker", "not-the-session"};
    const Case cases[] = {
        {"泵", &worker, false, 0},     // no template: the empty record, though a basis exists
        {"水箱", &worker, true, 2},    // no basis: items, date and inspector, no names
        {"管", &worker, true, 0},      // a template of no items
        {"阀", &worker, true, 0},      // a template text that is no JSON
        {"阀门", &offline, false, 0},  // refused caller
        {"", &worker, false, 0},
    };
    for (const auto& c : cases) {
        auto j = call("/ptark/get_report_multi_template", "\"p_name\":" + quoted(c.p_name), c.who);
        EXPECT_EQ(j.keys(), kReportKeys) << c.p_name;
        EXPECT_EQ(j["time"].str(), c.dated ? today() : "") << c.p_name;
        EXPECT_EQ(j["Inspector"].str(), c.dated ? "worker" : "") << c.p_name;
        EXPECT_EQ(j["p_name_cn"].str(), "") << c.p_name;
        EXPECT_EQ(j["p_name_en"].str(), "") << c.p_name;
        EXPECT_EQ(j["inspection_data"].size(), c.items) << c.p_name;
        // Zero items is sent as null, not as an empty array.
        if (c.items == 0) {
            EXPECT_TRUE(j["inspection_data"].is_null()) << c.p_name;
        }
    }
}

TEST_F(Reports, MultiUnitSubmissionStoresOneReportPerSerial) {
    // Results split by position: S1 gets 1.0, S2 2.0, S3 3.0. The first item fails S2, so only S2
    // gets kBad. The second item's empty result stays empty for all units, and only S3 is marked
    // failing.
    auto sent = report("阀门", "入库", "S1,S2,S3", {item("外观", "1.0,2.0,3.0", "S2"), item("尺寸", "", "S3")});
    sent.Auditor = "李四";
    EXPECT_EQ(post_m(sent), 0);

    // One row per serial, in the order the serials were listed.
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    const auto waiting = queued();
    ASSERT_EQ(waiting.size(), 3u);
    const char* results[] = {"1.0", "2.0", "3.0"};
    const std::string marks0[] = {kOk, kBad, kOk};
    const std::string marks1[] = {kOk, kOk, kBad};
    for (size_t i = 0; i < 3; ++i) {
        const Row& r = stored[i];
        const std::string serial = "S" + std::to_string(i + 1);
        EXPECT_EQ(r.serial, serial);
        EXPECT_EQ(r.p_name, "阀门");
        EXPECT_EQ(r.time, "2024-05-06");
        EXPECT_EQ(r.node, "入库");
        EXPECT_EQ(r.fin_result, "合格");
        EXPECT_EQ(r.treatment, "返工返修");
        EXPECT_EQ(r.inspector, "张三");
        EXPECT_EQ(r.auditor, "李四");
        EXPECT_EQ(r.file, "");
        EXPECT_EQ(r.file_en, "");
        // Each row's copy of the report is narrowed to its own serial.
        EXPECT_EQ(r.data.serial_sets, serial);
        EXPECT_EQ(r.data.Audit_time, "2000-01-01");  // stored as submitted here
        ASSERT_EQ(r.data.inspection_data.size(), 2u);
        EXPECT_EQ(r.data.inspection_data[0].result, results[i]);
        EXPECT_EQ(r.data.inspection_data[0].if_ok, marks0[i]);
        // The item's own failing list is kept whole in every unit's copy.
        EXPECT_EQ(r.data.inspection_data[0].serial_sets, "S2");
        EXPECT_EQ(r.data.inspection_data[0].attach_file, "外观.png");
        EXPECT_EQ(r.data.inspection_data[1].result, "");
        EXPECT_EQ(r.data.inspection_data[1].if_ok, marks1[i]);
        // The queue carries the very record whose JSON was stored, in serial order.
        EXPECT_EQ(waiting[i], r.data_text);
    }
}

TEST_F(Reports, ResultCountMismatchChangesNothing) {
    ASSERT_EQ(post_m(report("阀门", "入库", "S1,S2,S3", {item("外观", "a,b,c", "")})), 0);
    const auto before = rows();
    // Discards the three queue entries of the accepted submission, so the final check sees only
    // what the rejected ones queued.
    queued();
    // The second item has one result for three units, so the whole submission is rejected with 1.
    EXPECT_EQ(post_m(report("阀门", "出库", "S1,S2,S3", {item("外观", "a,b,c", ""), item("尺寸", "ok", "")})), 1);
    // Three results for two units are rejected the same way. The order of items does not matter.
    EXPECT_EQ(post_m(report("阀门", "出库", "S1,S2", {item("外观", "a,b,c", "")})), 1);
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S1/入库", "阀门/S2/入库", "阀门/S3/入库"}));
    EXPECT_TRUE(queued().empty());
}

// The serial list is split on commas with no trimming and no removal of duplicates.
TEST_F(Reports, SerialsAreUsedAsTheyAre) {
    struct Case {
        const char* serials;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"", {""}},
        {"A, B", {"A", " B"}},
        {"C,C", {"C", "C"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty table, so only its own rows are compared. The queue is
        // drained by the queued() call at the end of each case.
        app.db().exec("delete from [inspection_report]");
        EXPECT_EQ(post_m(report("泵", "入库", c.serials)), 0) << c.serials;
        std::vector<std::string> got;
        for (const auto& r : rows()) got.push_back(r.serial);
        EXPECT_EQ(got, c.stored) << c.serials;
        EXPECT_EQ(queued().size(), c.stored.size()) << c.serials;
    }

    // A caller without any report stores and queues one empty report.
    app.db().exec("delete from [inspection_report]");
    // The request carries no data field at all and is still stored and queued.
    EXPECT_EQ(call("/ptark/post_report")["r"].num(), 0);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].p_name, "");
    EXPECT_EQ(stored[0].serial, "");
    EXPECT_TRUE(stored[0].data.inspection_data.empty());
    EXPECT_EQ(queued().size(), 1u);
}

// Replacement keys on product and serial only. The node plays no part.
TEST_F(Reports, ALaterReportOfAUnitReplacesTheEarlierOne) {
    ASSERT_EQ(post_m(report("阀门", "入库", "S1,S2")), 0);
    ASSERT_EQ(post_m(report("泵", "入库", "S1")), 0);
    // Another node of the same product and serial still replaces it; the other product keeps its own.
    ASSERT_EQ(post_m(report("阀门", "出库", "S1")), 0);
    // Valve S1 loses its earlier row, and its new row appears last. Pump S1 is untouched because
    // it belongs to another product.
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S2/入库", "泵/S1/入库", "阀门/S1/出库"}));
    // The single route replaces a unit's row the same way.
    ASSERT_EQ(post_s(report("泵", "退库", "S1")), 0);
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S2/入库", "阀门/S1/出库", "泵/S1/退库"}));
    // Every stored unit is queued: 2 + 1 + 1 + 1 = 5.
    EXPECT_EQ(queued().size(), 5u);
}

TEST_F(Reports, SingleSubmissionStoresAsSentAndDatesTheAudit) {
    auto sent = report("阀门", "入库", "S1,S2", {item("外观", "x,y,z", "S9")});
    sent.inspection_data[0].if_ok = kBad;
    sent.Auditor = "李四";
    ASSERT_EQ(post_s(sent), 0);
    // The second post has no auditor and another product, so it makes a second row instead of
    // replacing the first.
    sent.Auditor = "";
    sent.p_name_cn = "泵";
    ASSERT_EQ(post_s(sent), 0);

    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // Nothing is split or recomputed: the whole serial list is the serial.
    EXPECT_EQ(stored[0].serial, "S1,S2");
    EXPECT_EQ(stored[0].data.serial_sets, "S1,S2");
    EXPECT_EQ(stored[0].data.inspection_data[0].result, "x,y,z");
    EXPECT_EQ(stored[0].data.inspection_data[0].if_ok, kBad);
    EXPECT_EQ(stored[0].auditor, "李四");
    // With an auditor set, the server overwrites Audit_time with today's date.
    EXPECT_EQ(stored[0].data.Audit_time, today());
    EXPECT_EQ(stored[1].data.Audit_time, "2000-01-01");  // no auditor: the date as sent
    const auto waiting = queued();
    ASSERT_EQ(waiting.size(), 2u);
    // The queued JSON equals the stored data text byte for byte.
    EXPECT_EQ(waiting[0], stored[0].data_text);
    EXPECT_EQ(waiting[1], stored[1].data_text);
}

// A submission runs in one transaction. Rows deleted or inserted for earlier units are restored
// when a later insert fails.
TEST_F(Reports, AFailedInsertUndoesTheWholeSubmission) {
    ASSERT_EQ(post_m(report("阀门", "入库", "S1,S2")), 0);
    queued();
    // The trigger aborts only inserts whose serial is BAD.
    app.db().exec(
        "CREATE TRIGGER [no_bad] BEFORE INSERT ON [inspection_report] WHEN NEW.[serial]='BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // S1's delete and insert come before BAD fails; both are undone with it.
    EXPECT_EQ(post_m(report("阀门", "出库", "S1,BAD,S2")), -1);
    // The single route rolls back in the same way and also answers -1.
    EXPECT_EQ(post_s(report("阀门", "出库", "BAD")), -1);
    app.db().exec("DROP TRIGGER [no_bad]");
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S1/入库", "阀门/S2/入库"}));
    EXPECT_TRUE(queued().empty());
    const std::string log = app.log_text();
    // Both routes log the failure at [I] level, prefixed with their own route name.
    EXPECT_NE(log.find("[I] post_report Exec Error: "), std::string::npos);
    EXPECT_NE(log.find("[I] post_report_s Exec Error: "), std::string::npos);
}

// A delete that fails is let pass, however the engine ended it (ROLLBACK ends the transaction as
// well): the submission is still one transaction, the unit whose delete failed keeps its earlier
// report beside the new one, and an insert that fails afterwards still undoes the whole submission.
TEST_F(Reports, AFailedDeleteLeavesTheSubmissionOneTransaction) {
    // Both raise kinds are run. SCOPED_TRACE tags every failure with the kind in use.
    for (Raise raise : {Raise::Abort, Raise::Rollback}) {
        SCOPED_TRACE(raise_name(raise));
        app.db().exec("delete from [inspection_report]");
        ASSERT_EQ(post_m(report("阀门", "入库", "S1,S2,S3")), 0);
        queued();
        // Deleting any row whose serial is S2 now fails with the given raise kind.
        FailingTrigger kept(app, "DELETE ON [inspection_report]", "OLD.[serial]='S2'", raise,
                            std::string("kept ") + raise_name(raise));
        // The failed delete of S2 is ignored and the submission still answers 0.
        EXPECT_EQ(post_m(report("阀门", "出库", "S1,S2,S3")), 0);
        // S2's old row survives beside its new one. S1 and S3 are replaced and move to the end.
        EXPECT_EQ(serials(),
                  (std::vector<std::string>{"阀门/S2/入库", "阀门/S1/出库", "阀门/S2/出库", "阀门/S3/出库"}));
        EXPECT_EQ(queued().size(), 3u);
        // Still under the trigger, the single route adds S2's third row and keeps both earlier
        // ones.
        EXPECT_EQ(post_s(report("阀门", "退库", "S2")), 0);
        EXPECT_EQ(queued().size(), 1u);

        app.db().exec(
            "CREATE TRIGGER [no_bad] BEFORE INSERT ON [inspection_report] WHEN NEW.[serial]='BAD' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // S1 and S2 are handled before BAD fails. This shows the transaction is still open after a
        // failed delete, because their inserts are undone too.
        EXPECT_EQ(post_m(report("阀门", "复检", "S1,S2,BAD")), -1);
        app.db().exec("DROP TRIGGER [no_bad]");
        EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S2/入库", "阀门/S1/出库", "阀门/S2/出库", "阀门/S3/出库",
                                                       "阀门/S2/退库"}));
        // Nothing from the failed submission reached the queue.
        EXPECT_TRUE(queued().empty());
    }
}

// A refused caller can neither store, list nor delete anything.
TEST_F(Reports, RefusedCallersChangeNothing) {
    ASSERT_EQ(post_m(report("阀门", "入库", "S1")), 0);
    queued();
    const Caller offline{"worker", "not-the-session"};
    EXPECT_EQ(post_m(report("阀门", "入库", "S2"), &offline), -1);
    EXPECT_EQ(post_s(report("阀门", "入库", "S2"), &offline), -1);
    auto list = call("/ptark/get_ledger", "\"index\":1,\"count\":10", &offline);
    // A refused ledger call gets an empty page: total 0 and null data.
    EXPECT_EQ(list.text(), R"({"total":0,"data":null})");
    EXPECT_EQ(call("/ptark/del_ledger", "\"ids\":[{\"id\":1}]", &offline)["r"].num(), -1);
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S1/入库"}));
    EXPECT_TRUE(queued().empty());
}

TEST_F(Reports, LedgerFiltersAndPagesNewestFirst) {
    const std::pair<const char*, const char*> stored[] = {
        {"阀门A", "入库"}, {"阀门B", "出库"}, {"泵", "退库"}, {"阀门C", "入库"}, {"泵", "入库复检"}, {"小阀门", "入库"},
    };
    int n = 0;
    // Serials S1 to S6 follow insert order, so newest-first means S6 down to S1.
    for (const auto& [name, node] : stored) ASSERT_EQ(post_s(report(name, node, "S" + std::to_string(++n))), 0);

    struct Case {
        std::string rest;
        int64_t total;
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {"\"index\":1,\"count\":10", 6, {"S6", "S5", "S4", "S3", "S2", "S1"}},
        {"\"index\":1,\"count\":2", 6, {"S6", "S5"}},
        {"\"index\":2,\"count\":2", 6, {"S4", "S3"}},
        {"\"index\":4,\"count\":2", 6, {}},
        {"\"index\":1,\"count\":10,\"node\":\"退库\"", 1, {"S3"}},
        {"\"index\":1,\"count\":10,\"node\":\"入库\"", 3, {"S6", "S4", "S1"}},  // exact: not 入库复检
        {"\"index\":1,\"count\":10,\"p_name\":\"阀门\",\"node\":\"入库\"", 3, {"S6", "S4", "S1"}},
        {"\"index\":1,\"count\":10,\"p_name\":\"阀门\"", 4, {"S6", "S4", "S2", "S1"}},
        {"\"index\":1,\"count\":1,\"p_name\":\"阀门\",\"node\":\"入库\"", 3, {"S6"}},
        {"\"index\":1,\"count\":10,\"p_name\":\"泵\",\"node\":\"出库\"", 0, {}},
    };
    for (const auto& c : cases) {
        auto j = call("/ptark/get_ledger", c.rest);
        EXPECT_EQ(j["total"].num(), c.total) << c.rest;
        std::vector<std::string> got;
        for (size_t i = 0; i < j["data"].size(); ++i) got.push_back(j["data"][i]["serial"].str());
        EXPECT_EQ(got, c.serials) << c.rest;
        if (c.serials.empty()) {
            EXPECT_TRUE(j["data"].is_null()) << c.rest;
        }
    }

    // The newest row comes first, so it is the last product posted.
    auto row = call("/ptark/get_ledger", "\"index\":1,\"count\":1")["data"][0];
    EXPECT_EQ(row.keys(),
              "id,p_name_cn,time,inspection_node,serial,fin_result,non_conformity_treatment,Inspector,"
              "Auditor,data,file,file_en");
    EXPECT_EQ(row["p_name_cn"].str(), "小阀门");
    EXPECT_EQ(row["Inspector"].str(), "张三");
    EXPECT_EQ(row["file"].str(), "");
    // The stored report comes as a text, to be parsed by the client.
    EXPECT_EQ(J(row["data"].str())["serial_sets"].str(), "S6");
}

TEST_F(Reports, AnyLoggedInUserDeletesLedgerRows) {
    for (const char* s : {"S1", "S2", "S3"}) ASSERT_EQ(post_s(report("阀门", "入库", s)), 0);
    auto list = call("/ptark/get_ledger", "\"index\":1,\"count\":10")["data"];
    ASSERT_EQ(list.size(), 3u);
    // The whole rows may come back; only their ids count.
    const std::string ids = "[" + list[0].text() + ",{\"id\":" + std::to_string(list[2]["id"].num()) + "}]";
    EXPECT_EQ(call("/ptark/del_ledger", "\"ids\":" + ids)["r"].num(), 0);
    EXPECT_EQ(serials(), (std::vector<std::string>{"阀门/S2/入库"}));
    // An empty id list succeeds, and so does an id that matches no row. Neither removes anything.
    EXPECT_EQ(call("/ptark/del_ledger", "\"ids\":[]", &boss)["r"].num(), 0);
    EXPECT_EQ(call("/ptark/del_ledger", "\"ids\":[{\"id\":999}]")["r"].num(), 0);
    EXPECT_EQ(serials().size(), 1u);
}

TEST_F(Reports, BeginAndEndLinesGoToTheConsoleOnly) {
    post_m(report("阀门", "入库", "S1"));
    call("/ptark/get_ledger", "\"index\":1,\"count\":1");
    const std::string log = app.log_text();
    // log_text holds the written log. The per-request begin lines must not be in it.
    EXPECT_EQ(log.find("post_report recv req"), std::string::npos);
    EXPECT_EQ(log.find("get_ledger recv req"), std::string::npos);
}

// With the PDF loop running: every stored unit gets both PDFs on its row, downloadable by name,
// and deleting the row leaves them downloadable.
struct ReportsWithPdfLoop : ::testing::Test {
    TestApp app;
    Caller worker = member(app, "worker");

    // Fonts go into the app's own directory, which is removed with the app.
    ReportsWithPdfLoop() {
        const std::string fonts = app.dir() + "/fonts";
        std::filesystem::create_directories(fonts);
        const std::string wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
        for (const char* f : {"simfang.ttf", "微软雅黑.ttf"}) std::filesystem::copy_file(wqy, fonts + "/" + f);
        app.app().context().inspection->set_report_font_dir(fonts);
    }
};

TEST_F(ReportsWithPdfLoop, EveryStoredUnitGetsBothPdfs) {
    // Two units come from the multi-unit route and a third from the single route. All three must
    // end up with both PDFs.
    auto r = report("阀门", "入库", "S1,S2", {item("外观", "合格,不合格", "S2")});
    ASSERT_EQ(J(app.post("/ptark/post_report", worker.body("\"data\":" + json::encode(r))).body)["r"].num(), 0);
    r.serial_sets = "S3";
    r.inspection_data[0].result = "合格";
    ASSERT_EQ(J(app.post("/ptark/post_report_s", worker.body("\"data\":" + json::encode(r))).body)["r"].num(), 0);

    // Kept outside the lambda so the failure message can print the last page seen.
    JV rows = J("{}");
    ASSERT_TRUE(eventually([&] {
        rows = J(app.post("/ptark/get_ledger", worker.body("\"index\":1,\"count\":10")).body)["data"];
        if (rows.size() != 3) return false;
        for (size_t i = 0; i < 3; ++i)
            if (rows[i]["file"].str().empty() || rows[i]["file_en"].str().empty()) return false;
        return true;
    })) << rows.text();

    std::vector<std::string> names;
    for (size_t i = 0; i < 3; ++i) {
        names.push_back(rows[i]["file"].str());
        names.push_back(rows[i]["file_en"].str());
    }
    // The whole ledger rows are sent back as ids, and deleting them removes only the rows.
    ASSERT_EQ(J(app.post("/ptark/del_ledger", worker.body("\"ids\":" + rows.text())).body)["r"].num(), 0);
    for (const auto& name : names) {
        // Files are fetched by their recorded name after their rows are gone. The body must be the
        // file's exact bytes.
        auto got = get(app.port(), "/ptark/download_report_file?id=" + name);
        EXPECT_EQ(got.body.substr(0, 5), "%PDF-") << name;
        EXPECT_EQ(got.body, read_file(app.dir() + "/upload_report_file/" + name)) << name;
    }
}

}  // namespace
