// Task and pre-plan imports over HTTP: the check pass with its fault lists and message, the
// 72-hour demand-date boundary on the test clock, the written rows and history, routing to supply
// chain, failures part way, concurrent inserts under the shared lock, and the template routes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "support/eventually.h"
#include "support/failing_trigger.h"
#include "support/tasks.h"
#include "tasks/imports.h"

using namespace tark;
using namespace tark::test;

namespace {

// One imported row as the client sends it; every field is written, empty ones as "".
struct Row {
    // product_id has no default, so every row names it, either first in braces as in Row{"A"} or
    // by designator. Designated initializers must follow declaration order, so reordering these
    // fields breaks the tests that name them.
    std::string product_id;
    std::string task_id = "T-1";
    std::string total_num = "5";
    std::string demand_date = "2024/06/01";
    std::string rdm_id = "1234";
    std::string conveyer = "赵六";
    std::string plan_state = "";
    std::string group_name = "一组";
    std::string is_img = "是", is_materials = "否", is_frist_process = "是", is_new_gauge = "否";
    std::string remarks = "";
    // Spliced verbatim after remarks with one leading comma added. It must therefore hold
    // well-formed "key":value pairs with no comma of their own. It may add keys the server keeps
    // in the stored record or repeat ones it overwrites.
    std::string extra = "";  // further "key":value pairs, stored as received

    // The object is built by plain concatenation through quoted() in a fixed field order. No JSON
    // library is involved, so the request text is exactly what the tests compare and log against.
    std::string json() const {
        std::string s = "{\"product_id\":" + quoted(product_id) + ",\"task_id\":" + quoted(task_id) +
                        ",\"total_num\":" + quoted(total_num) + ",\"demand_date\":" + quoted(demand_date) +
                        ",\"rdm_id\":" + quoted(rdm_id) + ",\"conveyer\":" + quoted(conveyer) +
                        ",\"plan_state\":" + quoted(plan_state) + ",\"group_name\":" + quoted(group_name) +
                        ",\"is_img\":" + quoted(is_img) + ",\"is_materials\":" + quoted(is_materials) +
                        ",\"is_frist_process\":" + quoted(is_frist_process) +
                        ",\"is_new_gauge\":" + quoted(is_new_gauge) + ",\"remarks\":" + quoted(remarks);
        // The comma is added only for a non-empty extra, so a plain row ends at remarks with no
        // trailing comma.
        if (!extra.empty()) s += "," + extra;
        return s + "}";
    }
};

// Joins the rows' objects with commas inside brackets. An empty vector gives "[]", and two rows
// give "[{...},{...}]".
std::string rows_json(const std::vector<Row>& rows) {
    std::string s = "[";
    for (size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + rows[i].json();
    return s + "]";
}

// The table name is concatenated into the SQL text, so callers pass it already bracketed, as in
// "[plan]". count(*) returns exactly one row, so a single next() reaches it.
int64_t count(TestApp& app, const std::string& table) {
    auto rows = app.db().query("select count(*) from " + table);
    rows.next();
    return rows.i64(0);
}

// The update_history sentences of one id, oldest first.
std::vector<std::string> sentences(TestApp& app, int64_t id) {
    // Ordering by rowid returns the history sentences in the order they were inserted.
    auto rows = app.db().query("select [data] from [update_history] where [ID]=? order by rowid", {id});
    std::vector<std::string> out;
    while (rows.next()) out.push_back(rows.text(0));
    return out;
}

// Each test gets a fresh TestApp whose clock reads kNow, a logged-in caller from department 1, and
// a seeded product table.
struct TaskImport : ::testing::Test {
    // Members are built in declaration order, so the zone exists before the app is constructed and
    // is destroyed after it.
    ShanghaiZone zone;
    TestApp app;
    Caller prod;
    // Every time stamp the imports write in these tests reads this value. The D72 row's demand
    // date, exactly 72 hours later at local midnight, is the earliest date the date check accepts.
    static constexpr const char* kNow = "2024-05-06 00:00:00";

    TaskImport() {
        // The clock is set before the caller logs in, so everything the fixture writes already
        // sees the test time.
        app.clock().set_wall(local_at(kNow));
        // Department id 1 is the one the written rows carry as start and stay department for this
        // caller.
        prod = member(app, "worker", 1, "生产");
        // One product per label used by the fault-list test, each named "名" plus its id. The
        // product id then tells which check a row is meant to trip.
        for (const char* p :
             {"A",  "B",    "Q9999",  "Q00012", "Q10000", "QNEG", "QPLUS",  "QBLANK", "R1",     "RPLUS",
              "R0", "RBIG", "RALPHA", "RHASH",  "D72",    "DFEB", "DSHORT", "DMONTH", "DPLAIN", "DDASH"})
            product(p, std::string("名") + p);
        // This product exists but has an empty name, and the import reports it in the same
        // unknown-product list as an id that is absent.
        product("EMPTYNAME", "");
    }

    void product(const std::string& id, const std::string& name) {
        // The data column is written as an empty string, not null.
        app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)", {id, name, std::string("")});
    }

    // Returns the raw reply so tests can compare its exact text, as the refusal cases do.
    HttpReply send(const char* route, const Caller& c, const std::vector<Row>& rows) {
        return app.post(route, c.body("\"data\":" + rows_json(rows)));
    }
    // The import helpers parse the reply body as JSON, for tests that read single fields such as
    // "r" or "err_text".
    JV import(const Caller& c, const std::vector<Row>& rows) { return J(send("/ptark/importTark", c, rows).body); }
    JV import_pre(const Caller& c, const std::vector<Row>& rows) {
        return J(send("/ptark/importPreTark", c, rows).body);
    }
};

}  // namespace

// The second call sends a body with no "data" key at all, and both forms answer r 0 with an empty
// err_text.
TEST_F(TaskImport, EmptyListImportsNothing) {
    EXPECT_EQ(send("/ptark/importTark", prod, {}).body, R"({"r":0,"err_text":""})");
    EXPECT_EQ(app.post("/ptark/importPreTark", prod.body()).body, R"({"r":0,"err_text":""})");
    EXPECT_EQ(count(app, "[plan]") + count(app, "[pre_plan]") + count(app, "[update_history]"), 0);
}

// The rows are read one at a time, yet one that alone would decode past the bound (a list of
// steps sent as "0"s, each a whole step) refuses the request before any row is written, as a body
// past the bound is refused.
TEST_F(TaskImport, ARowThatAloneDecodesPastTheBoundRefusesTheImport) {
    // The loop appends kDecodeBound / sizeof(ProduceProcess) more zeros after the first. The list
    // then holds one step more than the bound allows; with a bound of 1000 and a size of 100 that
    // is 11 steps.
    std::string steps = "[0";
    for (size_t i = limits::kDecodeBound / sizeof(tasks::ProduceProcess); i > 0; --i) steps += ",0";
    // Brace initialization with one value sets only product_id, so both rows otherwise carry the
    // defaults that pass every check.
    Row good{"A"}, huge{"A"};
    huge.extra = "\"produce_plan_data\":" + steps + "]";
    // Both routes must refuse the same body in the same way.
    for (const char* route : {"/ptark/importTark", "/ptark/importPreTark"}) {
        EXPECT_EQ(send(route, prod, {good, huge, good}).body, R"({"r":-1,"err_text":""})") << route;
        // Adding 7 skips "/ptark/", so the logged name is "importTark" or "importPreTark".
        EXPECT_NE(app.log_text().find(std::string("[I] ") + (route + 7) + " request refused: its body decodes to"),
                  std::string::npos)
            << route;
    }
    // The good row in front of the huge one was not written either, which shows the refusal comes
    // before any insert.
    EXPECT_EQ(count(app, "[plan]") + count(app, "[pre_plan]") + count(app, "[update_history]"), 0);
    // A row within the bound beside it still imports.
    EXPECT_EQ(import(prod, {good})["r"].num(), 0);
}

TEST_F(TaskImport, RefusedCallersAndFailedLookups) {
    // A wrong token gives r -1, and so does a body that is not valid JSON.
    EXPECT_EQ(import(Caller{"worker", "bad"}, {Row{.product_id = "A"}})["r"].num(), -1);
    EXPECT_EQ(app.post("/ptark/importTark", "[{]").body, R"({"r":-1,"err_text":""})");
    EXPECT_NE(app.log_text().find("用户worker不在线"), std::string::npos);

    // With the product table renamed, the product lookup query fails on both routes and each
    // answers -1. The rename is undone at once so the later steps see the table again.
    app.db().exec("alter table [sap] rename to [sap_away]");
    EXPECT_EQ(import(prod, {Row{.product_id = "A"}})["r"].num(), -1);
    EXPECT_EQ(import_pre(prod, {Row{.product_id = "A"}})["r"].num(), -1);
    app.db().exec("alter table [sap_away] rename to [sap]");
    // Renaming the user table makes the caller lookup fail, which is logged as a getUserInfo
    // error.
    app.db().exec("alter table [user] rename to [user_away]");
    EXPECT_EQ(import(prod, {Row{.product_id = "A"}})["r"].num(), -1);
    app.db().exec("alter table [user_away] rename to [user]");

    // A department id past the department bits (a hand-edited user row): nothing any list shows.
    add_user_row(app, {.username = "far", .department = "远处", .department_id = 40});
    EXPECT_EQ(
        import(login(app, "far"), {Row{.product_id = "A", .task_id = "T-1", .demand_date = "2024-5-20"}})["r"].num(),
        -1);

    // None of the refused or failed calls above wrote a row to either table.
    EXPECT_EQ(count(app, "[plan]") + count(app, "[pre_plan]"), 0);
    const std::string log = app.log_text();
    EXPECT_NE(log.find("importTark 用户far的部门编号40无效"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] importTark Query err:"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] importPreTark Query err:"), std::string::npos) << log;
    EXPECT_NE(log.find("importTark getUserInfo err:"), std::string::npos) << log;
}

// Each route has a fixed missing-field message, and the pre-plan's also lists the four yes/no
// answers.
TEST_F(TaskImport, MissingRequiredFieldStopsWithItsOwnMessage) {
    struct Case {
        const char* route;
        Row bad;
        const char* message;
    };
    const char* task_msg = "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人不可为空！";
    const char* pre_msg =
        "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人,是否附图加工,是否缺料,是否首次加工,是否使用新螺纹规,不可为空！";
    const Case cases[] = {
        {"/ptark/importTark", Row{.product_id = "A", .conveyer = ""}, task_msg},
        {"/ptark/importTark", Row{.product_id = "A", .rdm_id = ""}, task_msg},
        {"/ptark/importTark", Row{.product_id = "", .task_id = "x"}, task_msg},
        {"/ptark/importPreTark", Row{.product_id = "A", .demand_date = ""}, pre_msg},
        {"/ptark/importPreTark", Row{.product_id = "A", .is_img = ""}, pre_msg},
        {"/ptark/importPreTark", Row{.product_id = "A", .is_new_gauge = ""}, pre_msg},
    };
    // In each case the bad row is preceded by rows with an unknown product and a non-numeric
    // count, and followed by a good row. The reply is r 1, the check-failure code as opposed to
    // the -1 of errors, and err_text holds only the missing-field message.
    for (const auto& c : cases) {
        // Earlier rows with faults of their own are not reported.
        auto j =
            J(send(c.route, prod,
                   {Row{.product_id = "NOPE"}, Row{.product_id = "A", .total_num = "x"}, c.bad, Row{.product_id = "B"}})
                  .body);
        EXPECT_EQ(j["r"].num(), 1) << c.route;
        EXPECT_EQ(j["err_text"].str(), c.message) << c.route;
    }
    // The task import does not ask for the pre-plan's answers.
    EXPECT_EQ(import(prod, {Row{.product_id = "A", .is_img = "", .is_new_gauge = ""}})["r"].num(), 0);
    EXPECT_EQ(count(app, "[plan]"), 1);
    EXPECT_EQ(count(app, "[pre_plan]"), 0);
}

// Each list joins its product ids with ";" and ends with its own sentence. The lists appear in a
// fixed order: unknown product, task number, quantity, date. That order differs from the order the
// faulty rows were sent in.
TEST_F(TaskImport, FaultListsAssembleOneMessage) {
    std::vector<Row> rows = {
        {.product_id = "Q9999", .total_num = "9999"},
        {.product_id = "Q00012", .total_num = "00012"},
        {.product_id = "Q10000", .total_num = "10000"},
        {.product_id = "QNEG", .total_num = "-5"},
        {.product_id = "QPLUS", .total_num = "+5"},
        {.product_id = "QBLANK", .total_num = "5 "},
        {.product_id = "R1", .rdm_id = "#1234567"},
        {.product_id = "RPLUS", .rdm_id = "+12"},
        {.product_id = "R0", .rdm_id = "0"},
        {.product_id = "RBIG", .rdm_id = "10000000"},
        {.product_id = "RALPHA", .rdm_id = "12a"},
        {.product_id = "RHASH", .rdm_id = "#"},
        {.product_id = "D72", .demand_date = "2024/05/09"},
        {.product_id = "DFEB", .demand_date = "2024/2/30"},
        {.product_id = "DSHORT", .demand_date = "24/5/3"},
        {.product_id = "DMONTH", .demand_date = "2024/13/1"},
        {.product_id = "DPLAIN", .demand_date = "20240503"},
        {.product_id = "DDASH", .demand_date = "2024-5-20"},
        {.product_id = "NOPE"},
        {.product_id = "EMPTYNAME"},
    };
    // Accepted edge values in this batch: 9999 and "00012" as quantities, "#1234567" and "+12" as
    // task numbers, and plain-digit or dashed dates. Rejected ones: "+5", "-5" and a trailing
    // space in quantities, 0 and eight digits as task numbers, day 30 of February, a two-digit
    // year and month 13.
    auto j = import(prod, rows);
    EXPECT_EQ(j["r"].num(), 1);
    EXPECT_EQ(j["err_text"].str(),
              "产品编号:NOPE;产品编号:EMPTYNAME 不存在，请联系生产管理员添加！"
              "产品编号:R0;产品编号:RBIG;产品编号:RALPHA;产品编号:RHASH RDM任务号只允许1-9999999，请仔细核对！"
              "产品编号:Q10000;产品编号:QNEG;产品编号:QPLUS;产品编号:QBLANK 数量含非数字或大于9999，请仔细核对！"
              "产品编号:DFEB;产品编号:DSHORT;产品编号:DMONTH 需求日期必须大于当前日期三天及以上！");
    // A single faulty row writes nothing, not even the rows that passed every check.
    EXPECT_EQ(count(app, "[plan]") + count(app, "[update_history]"), 0);

    // One row may stand in several lists.
    j = import_pre(prod, {Row{.product_id = "A1"}, Row{.product_id = "B2", .total_num = "12a"}});
    EXPECT_EQ(j["err_text"].str(),
              "产品编号:A1;产品编号:B2 不存在，请联系生产管理员添加！产品编号:B2 数量含非数字或大于9999，请仔细核对！");
    EXPECT_EQ(count(app, "[pre_plan]"), 0);

    // Without the faulty rows the rest imports, the undated and dashed dates included.
    std::vector<Row> good;
    // Keeps exactly the seven rows whose values passed above.
    for (const auto& r : rows)
        if (r.product_id == "Q9999" || r.product_id == "Q00012" || r.product_id == "R1" || r.product_id == "RPLUS" ||
            r.product_id == "D72" || r.product_id == "DPLAIN" || r.product_id == "DDASH")
            good.push_back(r);
    EXPECT_EQ(import(prod, good)["r"].num(), 0);
    EXPECT_EQ(count(app, "[plan]"), 7);
}

// The gap is counted from the clock to local midnight of the demand day. At kNow plus one second
// it is 71h59m59s and the row is refused. One second before kNow it is 72h00m01s and the dashed
// date is accepted.
TEST_F(TaskImport, DemandDateNeedsSeventyTwoWholeHours) {
    struct Case {
        const char* now;
        const char* demand;
        int64_t r;
    };
    const Case cases[] = {
        {"2024-05-06 00:00:00", "2024/05/09", 0},                                            // exactly 72 hours
        {"2024-05-06 00:00:01", "2024/05/09", 1},                                            // 71.99 hours
        {"2024-05-06 00:06:00", "2024/05/09", 1},                                            // 71.9 hours
        {"2024-05-05 23:59:59", "2024-5-9", 0},   {"2024-05-10 00:00:00", "2024/05/09", 1},  // in the past
    };
    for (const auto& c : cases) {
        // The clock is reset for each case. Rows written by earlier accepted cases stay, and they
        // do not affect the check.
        app.clock().set_wall(local_at(c.now));
        auto j = import(prod, {Row{.product_id = "A", .demand_date = c.demand}});
        EXPECT_EQ(j["r"].num(), c.r) << c.now << " " << c.demand;
        EXPECT_EQ(j["err_text"].str(), c.r ? "产品编号:A 需求日期必须大于当前日期三天及以上！" : "") << c.now;
    }
}

// The second row shows how an eight-digit date with no separators is stored.
TEST_F(TaskImport, WritesTheTaskRowRecordAndHistory) {
    Row r{.product_id = "A",
          .task_id = "T-7",
          .demand_date = "2024-5-20",
          .rdm_id = "#1234567",
          .plan_state = "加工中",
          .group_name = "二组",
          .extra = R"("id":55,"priority":"高","department_name":"x","d1_ut":"3小时","group_leader":"组长")"};
    Row plain{.product_id = "B", .task_id = "T-8", .demand_date = "20240503"};
    ASSERT_EQ(import(prod, {r, plain})["r"].num(), 0);

    // The column positions selected here are the indexes read below.
    auto rows = app.db().query(
        "select [ID],[time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],[p_id],"
        "[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id],[p_user],[promise_date] "
        "from [plan] order by [ID]");
    ASSERT_TRUE(rows.next());
    // The id ties this row to its update_history sentences.
    const int64_t id = rows.i64(0);
    EXPECT_EQ(rows.text(1), kNow);
    // The month is the year times 100 plus the month of kNow.
    EXPECT_EQ(rows.i64(2), 202405);
    auto rec = J(rows.text(3));
    // Start and stay department are both the caller's department 1, and scan_flag is 1 for a task
    // not sent on to supply chain.
    EXPECT_EQ(rows.i64(4), 1);
    EXPECT_EQ(rows.i64(5), 1);
    EXPECT_EQ(rows.i64(6), 1);
    EXPECT_EQ(rows.i64(7), 0);
    EXPECT_EQ(rows.text(8), "A");
    EXPECT_EQ(rows.text(9), "名A");
    EXPECT_EQ(rows.opt_text(10), "");  // written empty, not left null
    // The row was sent with plan_state "加工中", yet the column holds "待分解". The import sets the
    // state itself rather than taking the row's.
    EXPECT_EQ(rows.text(11), "待分解");
    EXPECT_EQ(rows.text(12), "二组");
    EXPECT_EQ(rows.text(13), "T-7");
    EXPECT_EQ(rows.text(14), "赵六");
    // The task number is stored in the rmd_id column with its leading '#' dropped.
    EXPECT_EQ(rows.text(15), "1234567");
    // p_user and promise_date stay null after an import.
    EXPECT_FALSE(rows.opt_text(16));
    EXPECT_FALSE(rows.opt_text(17));

    // Extra keys such as id and priority are kept in the record as sent. department_name "x" is
    // replaced by the caller's department, and d1_ut keeps the sent value while d1_bt is stamped
    // with the clock.
    EXPECT_EQ(rec["id"].num(), 55);
    EXPECT_EQ(rec["priority"].str(), "高");
    EXPECT_EQ(rec["group_leader"].str(), "组长");  // kept in the record, not copied to the column
    EXPECT_EQ(rec["product_name"].str(), "名A");
    EXPECT_EQ(rec["rdm_id"].str(), "1234567");
    // The dashed date "2024-5-20" is stored with slashes and zero padding. The plain-digit date of
    // the second row is stored unchanged.
    EXPECT_EQ(rec["demand_date"].str(), "2024/05/20");
    EXPECT_EQ(rec["department_name"].str(), "生产");
    EXPECT_EQ(rec["plan_state"].str(), "待分解");
    EXPECT_EQ(rec["d1_bt"].str(), kNow);
    EXPECT_EQ(rec["d1_ut"].str(), "3小时");
    EXPECT_EQ(sentences(app, id), std::vector<std::string>{"任务导入"});

    ASSERT_TRUE(rows.next());
    EXPECT_EQ(J(rows.text(3))["demand_date"].str(), "20240503");
    EXPECT_FALSE(rows.next());
}

// A production caller sending "待核对物料" gets the row moved to department 3 with scan_flag 5 and a
// second history sentence. A supply-chain caller in department 3 gets scan_flag 4 and only the
// import sentence.
TEST_F(TaskImport, MaterialCheckRoutesToSupplyChain) {
    auto supply = member(app, "buyer1", 3, "供应链");
    struct Case {
        Caller* who;
        int64_t start, stay, scan_flag;
        std::vector<std::string> history;
    };
    const Case cases[] = {
        {&prod, 1, 3, 5, {"任务导入", "任务从生产转到供应链"}},
        {&supply, 3, 3, 4, {"任务导入"}},
    };
    for (const auto& c : cases) {
        // Clearing plan leaves exactly one row, the one this case imports.
        app.db().exec("delete from [plan]");
        ASSERT_EQ(import(*c.who, {Row{.product_id = "A", .plan_state = "待核对物料"}})["r"].num(), 0);
        auto rows = app.db().query(
            "select [ID],[start_department_id],[stay_department_id],[scan_flag],[p_state],[data] from [plan]");
        ASSERT_TRUE(rows.next());
        const int64_t id = rows.i64(0);
        EXPECT_EQ(rows.i64(1), c.start) << c.who->user;
        EXPECT_EQ(rows.i64(2), c.stay) << c.who->user;
        EXPECT_EQ(rows.i64(3), c.scan_flag) << c.who->user;
        EXPECT_EQ(rows.text(4), "待分解");
        auto rec = J(rows.text(5));
        EXPECT_EQ(rec["plan_state"].str(), "待分解");
        // Both callers get d3_bt stamped with the clock and d3_et left empty. Only the production
        // caller's row also records a closed d1 stage whose begin and end are equal, hence "0小时".
        EXPECT_EQ(rec["d3_bt"].str(), kNow);
        EXPECT_EQ(rec["d3_et"].str(), "");
        if (c.start == 1) {
            EXPECT_EQ(rec["d1_bt"].str(), kNow);
            EXPECT_EQ(rec["d1_et"].str(), kNow);
            EXPECT_EQ(rec["d1_ut"].str(), "0小时");
        }
        EXPECT_EQ(sentences(app, id), c.history) << c.who->user;
    }
}

// The pre-plan keeps the quantity "0012" as text, drops the '#' from the task number and stores
// the yes/no answers in their own columns.
TEST_F(TaskImport, PrePlansGoToTheirOwnTable) {
    Row r{.product_id = "A",
          .task_id = "T-3",
          .total_num = "0012",
          .rdm_id = "#77",
          .plan_state = "待核对物料",
          .is_img = "否",
          .is_materials = "是",
          .is_frist_process = "否",
          .is_new_gauge = "是",
          .remarks = "急"};
    // The pre-plan route writes only to pre_plan, never to plan.
    ASSERT_EQ(import_pre(prod, {r})["r"].num(), 0);
    EXPECT_EQ(count(app, "[plan]"), 0);
    auto rows = app.db().query(
        "select [ID],[time],[month],[data],[scan_flag],[del_flag],[p_id],[p_name],[group_leader],[p_state],"
        "[group_name],[conveyer],[rmd_id],[is_frist_process],[is_img],[is_materials],[is_new_gauge],[start_dept],"
        "[remarks],[task_id],[total_num],[promise_date] from [pre_plan]");
    ASSERT_TRUE(rows.next());
    const int64_t id = rows.i64(0);
    EXPECT_EQ(rows.text(1), kNow);
    EXPECT_EQ(rows.i64(2), 202405);
    auto rec = J(rows.text(3));
    // scan_flag 5 here matches the transfer sentence in this row's history.
    EXPECT_EQ(rows.i64(4), 5);
    EXPECT_EQ(rows.i64(5), 0);
    // These are columns 6 to 20 in select order: product, name, leader, state, group, conveyer,
    // task number, the four answers, start_dept as the department name, remarks, task and
    // quantity.
    const char* expected[] = {
        "A",  "名A", "",    "待生产部回复加工周期", "一组", "赵六", "77", "否", "否", "是", "是", "生产",
        "急", "T-3", "0012"};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(rows.text(6 + i), expected[i]) << "column " << 6 + i;
    EXPECT_FALSE(rows.opt_text(21));  // promise_date stays null until production answers
    EXPECT_EQ(rec["plan_state"].str(), "待生产部回复加工周期");
    EXPECT_EQ(rec["rdm_id"].str(), "77");
    EXPECT_EQ(sentences(app, id), (std::vector<std::string>{"任务导入", "任务从生产转到供应链"}));
}

// A second sap row for "A" is added after the fixture's. The import takes the later name for both
// the column and the record.
TEST_F(TaskImport, ProductStoredTwiceTakesTheLastName) {
    product("A", "新名");
    ASSERT_EQ(import(prod, {Row{.product_id = "A"}})["r"].num(), 0);
    auto rows = app.db().query("select [p_name],[data] from [plan]");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), "新名");
    EXPECT_EQ(J(rows.text(1))["product_name"].str(), "新名");
}

// The trigger refuses only the row whose task_id is "BAD". The row before it stays with its
// history, and the row after it is never tried.
TEST_F(TaskImport, FailedInsertStopsAndKeepsEarlierRows) {
    app.db().exec(
        "CREATE TRIGGER [refuse_bad] BEFORE INSERT ON [plan] WHEN NEW.[task_id] = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto j = import(prod, {Row{.product_id = "A", .task_id = "OK"}, Row{.product_id = "B", .task_id = "BAD"},
                           Row{.product_id = "A", .task_id = "NEVER"}});
    EXPECT_EQ(j["r"].num(), -1);
    auto rows = app.db().query("select [ID],[task_id] from [plan]");
    ASSERT_TRUE(rows.next());
    const int64_t id = rows.i64(0);
    EXPECT_EQ(rows.text(1), "OK");
    EXPECT_EQ(sentences(app, id), std::vector<std::string>{"任务导入"});
    EXPECT_FALSE(rows.next());
    EXPECT_NE(app.log_text().find("importTark Exec Error: "), std::string::npos);
}

// The first row's "核对物料" state adds a transfer sentence, which the trigger refuses. The pre-plan
// row and its import sentence stay, and the pass stops before row 2.
TEST_F(TaskImport, FailedHistoryRowStopsThePass) {
    app.db().exec(
        "CREATE TRIGGER [refuse_moves] BEFORE INSERT ON [update_history] WHEN NEW.[data] LIKE '任务从%' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto j = import_pre(prod, {Row{.product_id = "A", .task_id = "1", .plan_state = "核对物料"},
                               Row{.product_id = "B", .task_id = "2"}});
    EXPECT_EQ(j["r"].num(), -1);
    EXPECT_EQ(count(app, "[pre_plan]"), 1);
    EXPECT_EQ(count(app, "[update_history]"), 1);
    EXPECT_NE(app.log_text().find("importPreTark Exec Error: "), std::string::npos);
}

// A statement failing part way through a long import keeps what each statement by itself keeps,
// whether SQLite undoes the statement (ABORT) or the whole transaction it ran in (ROLLBACK): a
// failed insert stops the pass with the rows before it written, each with its history; a failed
// history row stops it with its own row written without history. The failure is logged once and
// each insert reached is printed once. The later position lies past the first transaction of the
// run; the earlier one inside it.
TEST_F(TaskImport, StatementFailingPartWayThroughManyRows) {
    // 700 rows gives the two failure positions, 3 and 650, room on either side of the first
    // transaction boundary described above.
    constexpr int kRows = 700;
    struct Route {
        const char* path;
        const char* name;
        const char* table;
    };
    const Route routes[] = {{"/ptark/importTark", "importTark", "[plan]"},
                            {"/ptark/importPreTark", "importPreTark", "[pre_plan]"}};
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(Row{.product_id = "A", .task_id = "T-" + std::to_string(i)});
    int n = 0;
    // 2 routes by 2 targets by 2 raise kinds by 2 positions gives 16 runs, each starting from
    // emptied tables.
    for (const Route& route : routes)
        for (bool history : {false, true})
            for (Raise raise : {Raise::Abort, Raise::Rollback})
                for (int k : {3, 650}) {
                    const std::string what = std::string(route.name) + (history ? " history" : " insert") + " " +
                                             raise_name(raise) + " at " + std::to_string(k);
                    for (const char* t : {"[plan]", "[pre_plan]", "[update_history]"})
                        app.db().exec(std::string("delete from ") + t);
                    // The failing task id is quoted as an SQL string literal for the trigger's
                    // condition.
                    const std::string failing = "'T-" + std::to_string(k) + "'";
                    // For a history failure the condition matches the history row whose ID is row
                    // k's. That row already exists, since the row is inserted before its history.
                    // The counter n makes each run's message unique, so the log count below finds
                    // only this run's line.
                    FailingTrigger trigger(
                        app, history ? "INSERT ON [update_history]" : std::string("INSERT ON ") + route.table,
                        history ? "NEW.[ID]=(select [ID] from " + std::string(route.table) +
                                      " where [task_id]=" + failing + ")"
                                : "NEW.[task_id]=" + failing,
                        raise, "refused-" + std::to_string(++n));
                    // Stdout is captured so the printed insert statements can be counted.
                    testing::internal::CaptureStdout();
                    const std::string reply = send(route.path, prod, rows).body;
                    const std::string console = testing::internal::GetCapturedStdout();

                    EXPECT_EQ(reply, R"({"r":-1,"err_text":""})") << what;
                    std::vector<std::string> written, expected;
                    // The expected task ids are T-0 up to T-(k-1), plus T-k when the history row
                    // fails, because row k itself was written. For k = 3 that is T-0 to T-2 for a
                    // failed insert, and T-0 to T-3 for a failed history row.
                    for (int i = 0; i < k + (history ? 1 : 0); ++i) expected.push_back("T-" + std::to_string(i));
                    int wrong = 0;
                    auto got =
                        app.db().query(std::string("select [ID],[task_id] from ") + route.table + " order by [ID]");
                    while (got.next()) {
                        const int64_t id = got.i64(0);
                        written.push_back(got.text(1));
                        // Under a history failure, row k is the one row expected to have no
                        // sentence.
                        const bool own = history && written.back() == "T-" + std::to_string(k);
                        if (sentences(app, id) !=
                            (own ? std::vector<std::string>{} : std::vector<std::string>{"任务导入"}))
                            if (++wrong <= 3) ADD_FAILURE() << what << ": history of " << written.back();
                    }
                    EXPECT_EQ(written, expected) << what;
                    EXPECT_EQ(wrong, 0) << what;
                    // Both failure kinds leave k history rows: one for each row before k, and none
                    // for row k.
                    EXPECT_EQ(count(app, "[update_history]"), k) << what;
                    EXPECT_EQ(
                        lines_with(app.log_text(), {std::string(route.name) + " Exec Error: ", trigger.message()}), 1u)
                        << what;
                    // The match on "insert into <table> (" skips history inserts. The count is k +
                    // 1: the k rows written plus row k's insert, whether it failed or succeeded.
                    EXPECT_EQ(lines_with(console, {std::string("insert into ") + route.table + " ("}), size_t(k) + 1)
                        << what;
                }
}

// Creations and imports at once: every row reads back its own id, so each gets exactly its own
// history rows.
TEST_F(TaskImport, ConcurrentCreationsAndImportsEachGetTheirOwnId) {
    // 25 creations of one row each and 25 imports of two rows each make 75 plan rows.
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    // The 99 fill means a thread that never stores its reply fails the r == 0 check.
    std::vector<int64_t> replies(2 * kEach, 99);
    for (int i = 0; i < kEach; ++i) {
        threads.emplace_back([&, i] {
            // The creation route takes a single object under "data", not a list.
            auto body = prod.body(R"("data":{"product_id":"A","task_id":"C-)" + std::to_string(i) + R"("})");
            replies[i] = J(app.post("/ptark/addtark", body).body)["r"].num();
        });
        threads.emplace_back([&, i] {
            auto n = std::to_string(i);
            auto reply = send("/ptark/importTark", prod,
                              {Row{.product_id = "A", .task_id = "I-" + n + "-a"},
                               Row{.product_id = "B", .task_id = "I-" + n + "-b", .plan_state = "待核对物料"}});
            replies[kEach + i] = J(reply.body)["r"].num();
        });
    }
    for (auto& t : threads) t.join();
    for (int64_t r : replies) EXPECT_EQ(r, 0);

    std::map<int64_t, std::string> task_of;
    auto rows = app.db().query("select [ID],[task_id] from [plan]");
    while (rows.next()) {
        const int64_t id = rows.i64(0);
        task_of[id] = rows.text(1);
    }
    ASSERT_EQ(task_of.size(), 3u * kEach);
    for (const auto& [id, task] : task_of) {
        std::vector<std::string> expected;
        // The task id's first letter marks creations. An import's "-a" row is plain, and its "-b"
        // row is routed to supply chain and so carries two sentences.
        if (task[0] == 'C')
            expected = {"任务建立"};
        else if (task.back() == 'a')
            expected = {"任务导入"};
        else
            expected = {"任务导入", "任务从生产转到供应链"};
        EXPECT_EQ(sentences(app, id), expected) << task;
    }
    // 25 creation sentences, 25 plain import sentences and 50 for the routed rows make 100, which
    // is 4 * kEach.
    EXPECT_EQ(count(app, "[update_history]"), 4 * kEach);
}

// A creation sent while an import is inside one of its rows waits for that row only: the import's
// transaction gives the write turn up once a writer waits, and `mu` covers nothing but each insert
// and its newest-id read. The import is held at the history insert of row kHeldAt (its row inserted,
// its id read) until the creation is seen waiting for the turn; the created task's id then comes
// right after that row's, and every history row belongs to its own task.
TEST(TaskImportInterleaving, CreationLandsRightAfterTheRowItWaitedFor) {
    // 300 rows, with the hold at index 100 of the history inserts counted while the hook is armed.
    constexpr int kRows = 300, kHeldAt = 100;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, go_on = false;
    int histories = 0;
    std::atomic<bool> armed{false};
    TestAppOptions options;
    // Runs before every statement. When armed, it counts the history inserts under mu, and the one
    // with index kHeldAt marks held and blocks until go_on is set.
    options.before_statement = [&](std::string_view sql) {
        if (!armed || sql.rfind("insert into [update_history]", 0) != 0) return;
        std::unique_lock lk(mu);
        // The post-increment tests the old count. Each plain row writes one history row, so index
        // 100 is row I-100's sentence, sent after that row's insert.
        if (histories++ != kHeldAt) return;
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return go_on; });
    };
    ShanghaiZone zone;
    TestApp app(options);
    app.clock().set_wall(local_at("2024-05-06 00:00:00"));
    const Caller prod = member(app, "worker", 1, "生产");
    add_product(app, "A", "名A");

    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(Row{.product_id = "A", .task_id = "I-" + std::to_string(i)});
    // Armed only after setup, so the login and product statements are not counted.
    armed = true;
    std::string imported, created;
    std::atomic<bool> import_done{false}, creation_done{false};
    std::thread importer([&] {
        imported = app.post("/ptark/importTark", prod.body("\"data\":" + rows_json(rows))).body;
        import_done = true;
    });
    // This also ends if the import finishes without being held. The assertions then fail after the
    // joins, so no thread is left running.
    const bool was_held = eventually([&] {
        std::lock_guard lk(mu);
        return held || import_done;
    });
    std::thread creator([&] {
        created = app.post("/ptark/addtark", prod.body(R"("data":{"product_id":"A","task_id":"C"})")).body;
        creation_done = true;
    });
    // On SQLite the creation waits for the turn the import holds; a database server has no such
    // turn, and the creation may then be done at once.
    const bool waited = eventually([&] { return app.db().writers_waiting() || creation_done; });
    {
        // go_on is set under mu so the waiting predicate cannot miss it.
        std::lock_guard lk(mu);
        go_on = true;
    }
    cv.notify_all();
    importer.join();
    creator.join();
    armed = false;
    // The checks come after both joins, so a failed assertion does not leave threads running.
    ASSERT_TRUE(was_held);
    ASSERT_TRUE(held) << imported;
    ASSERT_TRUE(waited);

    EXPECT_EQ(imported, R"({"r":0,"err_text":""})");
    EXPECT_EQ(created, R"({"r":0,"err_text":""})");
    std::map<std::string, int64_t> id_of;
    auto all = app.db().query("select [ID],[task_id] from [plan]");
    while (all.next()) {
        const int64_t id = all.i64(0);
        id_of[all.text(1)] = id;
    }
    ASSERT_EQ(id_of.size(), size_t{kRows} + 1);
    // The creation's id is exactly one past the held row's id, so it was inserted right after that
    // row.
    EXPECT_EQ(id_of["C"], id_of["I-" + std::to_string(kHeldAt)] + 1);
    for (const auto& [task, id] : id_of)
        EXPECT_EQ(sentences(app, id), std::vector<std::string>{task == "C" ? "任务建立" : "任务导入"}) << task;
    // 300 import sentences plus one creation sentence.
    EXPECT_EQ(count(app, "[update_history]"), kRows + 1);
}

TEST_F(TaskImport, TemplateRoutesNameTheInstalledFiles) {
    struct Case {
        const char* route;
        const char* file;
        const char* header;
    };
    const Case cases[] = {
        {"/ptark/download_template_file", "导入生产计划.csv", "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人"},
        {"/ptark/download_pre_template_file", "导入前置生产计划.csv",
         "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人,是否附图加工,是否缺料,是否首次加工,是否使用新螺纹规"},
    };
    for (const auto& c : cases) {
        // The route answers with the template's file name, and with an empty fileId for a refused
        // token.
        EXPECT_EQ(app.post(c.route, prod.body()).body, std::string(R"({"fileId":")") + c.file + "\"}");
        EXPECT_EQ(app.post(c.route, Caller{"worker", "bad"}.body()).body, R"({"fileId":""})");

        // The installation lays the templates in `file`, where the static route serves them.
        const std::string installed = read_file(std::string(TARK_SOURCE_DIR) + "/install/file/" + c.file);
        // The file must begin with the three bytes checked here, which is why the header is looked
        // for at offset 3.
        ASSERT_EQ(installed.rfind("\xEF\xBB\xBF", 0), 0u) << c.file;
        // The only newline is the last byte, so the file holds exactly one line.
        EXPECT_EQ(installed.find('\n'), installed.size() - 1) << "one header row";
        EXPECT_EQ(installed.find(c.header), 3u) << c.file;
        write_file(app.dir() + "/file/" + c.file, installed);
        std::string target = "/file/";
        // Builds the URL path byte by byte. ASCII bytes stay as they are and each byte at or above
        // 0x80 becomes "%XX" in uppercase hex. The file name's non-ASCII characters are thus
        // encoded while ".csv" stays. buf holds '%', two digits and the terminating NUL.
        for (unsigned char ch : std::string(c.file)) {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", ch);
            target += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : std::string(buf);
        }
        // The static route on the file port must return the written bytes unchanged.
        auto got = tark::test::get(app.file_port(), target);
        EXPECT_EQ(got.status, 200) << target;
        EXPECT_EQ(got.body, installed);
    }
}
