// Task creation over HTTP: reply codes, the stored row and record, the dates and marks derived from
// the steps, the creator's department clock, and the first history row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// One plan row as plan_rows reads it. The text columns are optional so a test can tell a NULL
// column (conveyer after creation) from an empty string; start and stay hold department IDs and
// scan_flag the department bit.
struct PlanRow {
    std::optional<std::string> time, data, p_id, p_name, group_leader, p_state, group_name, task_id, conveyer, rmd_id,
        p_user, promise_date;
    int64_t id = 0, month = 0, start = 0, stay = 0, scan_flag = 0, del_flag = 0;
};

// Reads every plan row in ID order, so index 0 is the first task created. The index passed to each
// getter matches the column's place in the select list, so adding a column means shifting the
// later indices.
std::vector<PlanRow> plan_rows(TestApp& app) {
    auto rows = app.db().query(
        "select [ID],[time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],[p_id],"
        "[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id],[p_user],[promise_date] "
        "from [plan] order by [ID]");
    std::vector<PlanRow> out;
    while (rows.next()) {
        PlanRow r;
        r.id = rows.i64(0);
        r.time = rows.opt_text(1);
        r.month = rows.i64(2);
        r.data = rows.opt_text(3);
        r.start = rows.i64(4);
        r.stay = rows.i64(5);
        r.scan_flag = rows.i64(6);
        r.del_flag = rows.i64(7);
        r.p_id = rows.opt_text(8);
        r.p_name = rows.opt_text(9);
        r.group_leader = rows.opt_text(10);
        r.p_state = rows.opt_text(11);
        r.group_name = rows.opt_text(12);
        r.task_id = rows.opt_text(13);
        r.conveyer = rows.opt_text(14);
        r.rmd_id = rows.opt_text(15);
        r.p_user = rows.opt_text(16);
        r.promise_date = rows.opt_text(17);
        out.push_back(std::move(r));
    }
    return out;
}

// "ID|op_time|op_user|data" lines of update_history, in insertion order.
std::vector<std::string> history(TestApp& app) { return history_rows(app, "update_history"); }

// Members are built in declaration order, so zone exists before app and outlives it. Every test
// starts with the wall clock at kNow, a logged-in "worker" in department 1, and a sap row for P100
// whose name the route takes in place of any name the client sends.
struct TaskCreate : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller prod;
    // Creation stamps this exact string into the row's time and the d*_bt slots, and the row's
    // month 202405 comes from its year and month.
    static constexpr const char* kNow = "2024-05-06 09:15:00";

    TaskCreate() {
        app.clock().set_wall(local_at(kNow));
        prod = member(app, "worker", 1, "生产");
        app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)",
                      {std::string("P100"), std::string("轴承座"), std::string("")});
    }

    // The data text is spliced in unquoted, so it must itself be JSON text; oper_type 1 is the
    // creating call.
    JV create(const Caller& c, const std::string& data) {
        return J(app.post("/ptark/addtark", c.body(R"("oper_type":1,"data":)" + data)).body);
    }
    // The stored record of the only row.
    JV stored() {
        auto rows = plan_rows(app);
        EXPECT_EQ(rows.size(), 1u);
        return J(rows.empty() ? "{}" : rows[0].data.value_or("{}"));
    }
};

}  // namespace

// Cases share one table and run in order. Step sums are checked against the dispatch: 5+4=9 above
// 8 gives 1, while 5+3=8 gives 0. Two int64 maxima would wrap negative if added plainly; r=1 shows
// they do not. "ten" and "x" count as 0, and 0 ≤ 0 passes.
TEST_F(TaskCreate, ReplyCodes) {
    struct Case {
        const char* what;
        std::string data;
        int64_t r;
        std::string err_text;
    };
    const Case cases[] = {
        {"unknown product", R"({"product_id":"P-1","total_num":"10"})", 2,
         "产品编号:P-1 不存在，请联系生产管理员添加！"},
        {"dispatch above total", R"({"product_id":"P100","total_num":"10","dispath_num":"12"})", 3, ""},
        {"empty total", R"({"product_id":"P100","total_num":"","dispath_num":"1"})", 3, ""},
        {"steps above dispatch",
         R"({"product_id":"P100","total_num":"10","dispath_num":"8","produce_plan_data":[{"dispath_num":"5"},{"dispath_num":"4"}]})",
         1, ""},
        {"steps within dispatch",
         R"({"product_id":"P100","total_num":"10","dispath_num":"8","produce_plan_data":[{"dispath_num":"5"},{"dispath_num":"3"}]})",
         0, ""},
        {"huge step quantities do not wrap",
         R"({"product_id":"P100","total_num":"10","dispath_num":"8","produce_plan_data":[{"dispath_num":"9223372036854775807"},{"dispath_num":"9223372036854775807"}]})",
         1, ""},
        {"quantities that are no numbers count 0", R"({"product_id":"P100","total_num":"ten","dispath_num":"x"})", 0,
         ""},
    };
    // Counts only the accepted cases, so the row count after each case proves that a refused call
    // stored nothing.
    size_t created = 0;
    for (const auto& c : cases) {
        auto reply = app.post("/ptark/addtark", prod.body(R"("oper_type":1,"data":)" + c.data));
        auto j = J(reply.body);
        EXPECT_EQ(j["r"].num(), c.r) << c.what;
        EXPECT_EQ(j["err_text"].str(), c.err_text) << c.what;
        if (c.r == 0) {
            ++created;
            EXPECT_EQ(reply.body, R"({"r":0,"err_text":""})");
        }
        EXPECT_EQ(plan_rows(app).size(), created) << c.what;
    }
    // The unknown-product reply text also reaches the log.
    EXPECT_NE(app.log_text().find("产品编号:P-1 不存在，请联系生产管理员添加！"), std::string::npos);
}

// A session string that does not match and a body that is not JSON both answer -1 and store
// nothing; the log names the caller who is not online.
TEST_F(TaskCreate, RefusedCallers) {
    Caller stranger{"worker", "not-the-session"};
    EXPECT_EQ(create(stranger, R"({"product_id":"P100"})")["r"].num(), -1);
    EXPECT_EQ(J(app.post("/ptark/addtark", "not json").body)["r"].num(), -1);
    EXPECT_TRUE(plan_rows(app).empty());
    EXPECT_NE(app.log_text().find("用户worker不在线"), std::string::npos);
}

// id, CreateTime and if_show_del stay as the client sent them, while product_name and
// department_name are replaced from sap and the creator's department.
TEST_F(TaskCreate, StoresTheRowTheRecordAndTheFirstHistoryRow) {
    auto r = create(prod, R"({"id":77,"CreateTime":"client","product_id":"P100","product_name":"client name",)"
                          R"("task_id":"T-9","total_num":"10","dispath_num":"4","group_leader":"王五",)"
                          R"("group_name":"一组","plan_state":"加工中","conveyer":"赵六","rdm_id":"12345",)"
                          R"("promise_date":"2024/05/01","promised_date":"2024/05/03","if_show_del":true,)"
                          R"("d1_ut":"5小时","department_name":"client dept"})");
    ASSERT_EQ(r["r"].num(), 0);
    auto rows = plan_rows(app);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.time, kNow);
    // 2024-05 from kNow gives year*100+month = 202405.
    EXPECT_EQ(row.month, 202405);
    // Department 1 gives start 1, stay 1 and bit 1 (1<<0).
    EXPECT_EQ(row.start, 1);
    EXPECT_EQ(row.stay, 1);
    EXPECT_EQ(row.scan_flag, 1);
    EXPECT_EQ(row.del_flag, 0);
    EXPECT_EQ(row.p_id, "P100");
    EXPECT_EQ(row.p_name, "轴承座");
    EXPECT_EQ(row.group_leader, "王五");
    EXPECT_EQ(row.p_state, "加工中");
    EXPECT_EQ(row.group_name, "一组");
    EXPECT_EQ(row.task_id, "T-9");
    // Creation leaves these to later writers.
    EXPECT_FALSE(row.conveyer);
    EXPECT_FALSE(row.rmd_id);
    EXPECT_FALSE(row.p_user);
    EXPECT_FALSE(row.promise_date);

    auto rec = stored();
    EXPECT_EQ(rec["id"].num(), 77);  // as the client sent it; readers take the row's ID
    EXPECT_EQ(rec["CreateTime"].str(), "client");
    EXPECT_TRUE(rec["if_show_del"].text() == "true");
    EXPECT_EQ(rec["product_name"].str(), "轴承座");
    EXPECT_EQ(rec["department_name"].str(), "生产");
    // Only the creator's department slot, d1, is stamped; d1_et stays empty and the client's d1_ut
    // is kept.
    EXPECT_EQ(rec["d1_bt"].str(), kNow);
    EXPECT_EQ(rec["d1_et"].str(), "");
    EXPECT_EQ(rec["d1_ut"].str(), "5小时");
    EXPECT_EQ(rec["Material_overdue"].str(), "是");
    EXPECT_EQ(rec["overdue"].str(), "否");
    EXPECT_TRUE(rec["produce_plan_data"].is_null());

    // The first history row is timestamped at kNow, credited to the creator and carries the
    // creation text.
    EXPECT_EQ(history(app), std::vector<std::string>{std::to_string(row.id) + "|" + kNow + "|worker|任务建立"});
}

// The dispatch date comes from the last step, not the earliest: case one yields 05/01 from step
// two, and case three's empty last date empties it. Planned and actual take the latest dates. Step
// one is planned 05/03 and finished 05/05, so 2 days; step two has no actual date, so 0. Overdue
// compares the task's actual date with its planned one: 05/05 against 05/10 is 否, and 05/04
// against 05/03 is 是.
TEST_F(TaskCreate, DatesAndMarksFromTheSteps) {
    struct Case {
        const char* what;
        std::string fields;  // task fields besides the product and quantities
        std::string dispatch, planned, actual, overdue, step_days;
        std::string group_name = "一组";
    };
    const Case cases[] = {
        {"latest planned and actual win",
         R"("produce_plan_data":[{"plan_dispath_date":"2024/05/02","p_plan_finished_t":"2024/05/03","p_actual_finished_t":"2024/05/05"},)"
         R"({"plan_dispath_date":"2024/05/01","p_plan_finished_t":"2024/05/10","p_actual_finished_t":""}])",
         "2024/05/01", "2024/05/10", "2024/05/05", "否", "2,0"},
        {"an actual date without a planned one has no overdue days",
         R"("produce_plan_data":[{"plan_dispath_date":"2024/05/02","p_actual_finished_t":"2024/05/09","p_finished_overdue_day":5}])",
         "2024/05/02", "", "2024/05/09", "否", "0"},
        {"an empty later dispatch date empties the task's",
         R"("produce_plan_data":[{"plan_dispath_date":"2024/05/02","p_plan_finished_t":"2024/05/03","p_actual_finished_t":"2024/05/04"},)"
         R"({"plan_dispath_date":""}])",
         "", "2024/05/03", "2024/05/04", "是", "1,0"},
        {"no steps keep the sent dates, never compared with today",
         R"("plan_dispath_date":"2024/01/01","plan_finished_date":"2024/01/02","plan_actual_finished_date":"")",
         "2024/01/01", "2024/01/02", "", "否", ""},
        {"no steps, finished late", R"("plan_finished_date":"2024/01/02","plan_actual_finished_date":"2024/01/03")", "",
         "2024/01/02", "2024/01/03", "是", ""},
        {"book-keeping state forces the group", R"("plan_state":"做账")", "", "", "", "否", "", "保障组"},
    };
    for (const auto& c : cases) {
        // Each case clears the table so stored() finds its one row.
        app.db().exec("delete from [plan]");
        auto r = create(
            prod, R"({"product_id":"P100","total_num":"10","dispath_num":"0","group_name":"一组",)" + c.fields + "}");
        ASSERT_EQ(r["r"].num(), 0) << c.what;
        auto rec = stored();
        EXPECT_EQ(rec["plan_dispath_date"].str(), c.dispatch) << c.what;
        EXPECT_EQ(rec["plan_finished_date"].str(), c.planned) << c.what;
        EXPECT_EQ(rec["plan_actual_finished_date"].str(), c.actual) << c.what;
        EXPECT_EQ(rec["overdue"].str(), c.overdue) << c.what;
        // The state 做账 overrides the sent group 一组 with 保障组.
        EXPECT_EQ(rec["group_name"].str(), c.group_name) << c.what;
        // Joins each step's overdue days. It stays "" when the record has no produce_plan_data, as
        // in the no-step cases.
        std::string days;
        for (size_t i = 0; i < rec["produce_plan_data"].size(); ++i)
            days += (i ? "," : "") + std::to_string(rec["produce_plan_data"][i]["p_finished_overdue_day"].num());
        EXPECT_EQ(days, c.step_days) << c.what;
    }
}

// The creator's department ID sets start and stay, and scan_flag is 1<<(did-1): 2→2, 7→64, 8→128.
// Only departments 1 to 7 have a d*_bt slot, so 8 stamps none. delivery_time is stamped only for
// department 2.
TEST_F(TaskCreate, CreatorDepartmentDecidesTheClockSlot) {
    struct Case {
        int did;
        const char* dept;
        int64_t bit;
        const char* bt_key;  // nullptr: no slot stamped
    };
    const Case cases[] = {{2, "质检", 2, "d2_bt"}, {7, "技术", 64, "d7_bt"}, {8, "生产订单", 128, nullptr}};
    for (const auto& c : cases) {
        app.db().exec("delete from [plan]");
        // A new member per case, named after its department ID, e.g. u7.
        auto user = member(app, std::string("u") + std::to_string(c.did), c.did, c.dept);
        ASSERT_EQ(create(user, R"({"product_id":"P100"})")["r"].num(), 0) << c.dept;
        auto rows = plan_rows(app);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].start, c.did);
        EXPECT_EQ(rows[0].stay, c.did);
        EXPECT_EQ(rows[0].scan_flag, c.bit);
        auto rec = stored();
        EXPECT_EQ(rec["department_name"].str(), c.dept);
        // Checks all seven slots, so a stamp in any slot other than the expected one fails.
        for (int n = 1; n <= 7; ++n) {
            std::string key = "d" + std::to_string(n) + "_bt";
            EXPECT_EQ(rec[key.c_str()].str(), c.bt_key && key == c.bt_key ? kNow : "") << c.dept << " " << key;
        }
        EXPECT_EQ(rec["delivery_time"].str(), c.did == 2 ? kNow : "") << c.dept;
    }
}

// The trigger refuses only the history insert. The reply is -1 while the plan row stays, so the
// task insert is not undone when its history row fails.
TEST_F(TaskCreate, FailedHistoryRowAnswersMinusOneButKeepsTheTask) {
    app.db().exec(
        "CREATE TRIGGER [no_history] BEFORE INSERT ON [update_history] BEGIN SELECT RAISE(ABORT, 'history refused'); END");
    EXPECT_EQ(create(prod, R"({"product_id":"P100"})")["r"].num(), -1);
    EXPECT_EQ(plan_rows(app).size(), 1u);
    EXPECT_TRUE(history(app).empty());
    EXPECT_NE(app.log_text().find("addTark Exec Error: "), std::string::npos);
}

// When the plan insert is refused, no history row follows and the table stays empty.
TEST_F(TaskCreate, FailedInsertStoresNothing) {
    app.db().exec("CREATE TRIGGER [no_plan] BEFORE INSERT ON [plan] BEGIN SELECT RAISE(ABORT, 'plan refused'); END");
    EXPECT_EQ(create(prod, R"({"product_id":"P100"})")["r"].num(), -1);
    EXPECT_TRUE(plan_rows(app).empty());
    EXPECT_TRUE(history(app).empty());
    EXPECT_NE(app.log_text().find("addTark Exec Error: "), std::string::npos);
}

TEST_F(TaskCreate, CreatorWithoutADepartmentBitIsRefused) {
    // Department ID 0 gives the creator no department bit, and the create call answers -1 without
    // a row.
    add_user_row(app, {.username = "ghost", .department = "", .department_id = 0});
    auto ghost = login(app, "ghost");
    EXPECT_EQ(create(ghost, R"({"product_id":"P100"})")["r"].num(), -1);
    EXPECT_TRUE(plan_rows(app).empty());
}
