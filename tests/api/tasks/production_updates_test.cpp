// Production's task edits over HTTP: the reply codes and their order, the step roll-up as stored on
// the test clock, stocking a task and taking it back, the edit with base fields, and the batch
// edit with its merging and its stop at the first failing task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/failing_trigger.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// One step of a task's produce_plan_data. The four named fields become the step keys that
// steps_json writes. extra is raw JSON text appended inside the step object, so it must already be
// valid "key":value pairs with no leading comma.
struct Step {
    std::string dispatch, planned, actual, user;
    std::string extra;  // further "key":value pairs
    Step(std::string d, std::string p, std::string a, std::string u, std::string e = "")
        : dispatch(std::move(d)),
          planned(std::move(p)),
          actual(std::move(a)),
          user(std::move(u)),
          extra(std::move(e)) {}
};

// Builds the step array by concatenating text, with each value passed through quoted. The key is
// spelled "plan_dispath_date", as the routes read it. For example, {kDone} gives
// [{"plan_dispath_date":"2024/05/01","p_plan_finished_t":"2024/05/02","p_actual_finished_t":"2024/05/02","produce_user":"张三"}].
// An empty vector gives "[]".
std::string steps_json(const std::vector<Step>& steps) {
    std::string s = "[";
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& st = steps[i];
        // The first object opens with "{" and each later one with ",{", so the array never starts
        // with a comma. extra is added after a comma only when it is non-empty.
        s += (i ? ",{" : "{") + std::string("\"plan_dispath_date\":") + quoted(st.dispatch) +
             ",\"p_plan_finished_t\":" + quoted(st.planned) + ",\"p_actual_finished_t\":" + quoted(st.actual) +
             ",\"produce_user\":" + quoted(st.user) + (st.extra.empty() ? "" : "," + st.extra) + "}";
    }
    return s + "]";
}

// A finished step, as stocking needs.
const Step kDone{"2024/05/01", "2024/05/02", "2024/05/02", "张三"};

// The mirror columns of one plan row (null reads as "").
struct PlanRow {
    // Defaults to -1 so a missing row can be told apart from a stored 0 or 1. row() returns this
    // default when no plan row matches, and UnknownTaskIdWritesNoRow checks for it.
    int64_t stay = -1;
    std::string data, p_state, group_name, p_user, p_id, p_name, task_id, conveyer, rmd_id;
    // Keeps a null column apart from an empty string. p_user below folds both to "", but
    // StepsLeftOutAndBookKeeping needs to see that the column became "" and not null.
    std::optional<std::string> p_user_raw;
};

// Each test gets a fresh app in the Shanghai zone with its wall clock at kNow. prod is a member of
// department 1 and qc of department 2. P100 and P200 are seeded in sap so the product checks pass
// and the base-field edit can look up a name.
struct TaskUpdate : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller prod, qc;
    static constexpr const char* kNow = "2024-05-06 09:15:00";

    TaskUpdate() {
        // The clock is set before the members and products are made, so every time the routes
        // store later is measured from kNow unless a test moves it.
        app.clock().set_wall(local_at(kNow));
        prod = member(app, "worker", 1, "生产");
        qc = member(app, "qc", 2, "质检");
        // Both products get empty data. P200's stored name is what the base-field edit is expected
        // to copy into p_name.
        for (auto [id, name] : {std::pair{"P100", "轴承座"}, std::pair{"P200", "法兰"}})
            app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)",
                          {std::string(id), std::string(name), std::string("")});
    }

    // Creates a task of P100 (total 10) in the caller's department; answers its id.
    int64_t create(const Caller& c = {}, const std::string& fields = "") {
        // A default Caller has an empty user, which selects prod. create(qc) therefore puts the
        // task in department 2, which the batch cases use for "outside production".
        const Caller& who = c.user.empty() ? prod : c;
        auto r =
            J(app.post("/ptark/addtark", who.body(R"("data":{"product_id":"P100","task_id":"T-1","total_num":"10",)"
                                                  R"("dispath_num":"0","conveyer":"赵六","rdm_id":"12345")" +
                                                  (fields.empty() ? "" : "," + fields) + "}"))
                  .body);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. A failed creation still returns whatever id is largest.
        EXPECT_EQ(r["r"].num(), 0);
        // The new task's id is taken as the largest ID in plan. This is the row just inserted as
        // long as ids only grow.
        auto rows = app.db().query("select max([ID]) from [plan]");
        rows.next();
        return rows.i64(0);
    }

    // The request task: id, product P100, a link, plus `fields`.
    static std::string task(int64_t id, const std::string& fields = "") {
        // Every request task carries a non-empty feishu_link, so the link rule passes by default.
        // The cases that send "feishu_link":"" in fields expect that later key to take effect,
        // since they get kLinkMsg.
        return "{\"id\":" + std::to_string(id) + R"(,"product_id":"P100","feishu_link":"https://f")" +
               (fields.empty() ? "" : "," + fields) + "}";
    }

    // Wraps data under "data" in the caller's body. update below sends as prod when no caller is
    // given and parses the reply.
    HttpReply send(const std::string& route, const Caller& c, const std::string& data) {
        return app.post(route, c.body("\"data\":" + data));
    }
    JV update(const std::string& route, const std::string& data, const Caller* c = nullptr) {
        return J(send(route, c ? *c : prod, data).body);
    }

    // Reads columns by their position in this select. For an id with no plan row it returns a
    // default PlanRow: stay -1 and empty strings.
    PlanRow row(int64_t id) {
        auto rows = app.db().query(
            "select [stay_department_id],[data],[p_state],[group_name],[p_user],[p_id],[p_name],[task_id],[conveyer],"
            "[rmd_id] from [plan] where [ID]=?",
            {id});
        PlanRow r;
        if (!rows.next()) return r;
        r.stay = rows.i64(0);
        r.data = rows.text(1);
        r.p_state = rows.text(2);
        r.group_name = rows.text(3);
        r.p_user_raw = rows.opt_text(4);
        r.p_user = r.p_user_raw.value_or("");
        r.p_id = rows.text(5);
        r.p_name = rows.text(6);
        r.task_id = rows.text(7);
        r.conveyer = rows.text(8);
        r.rmd_id = rows.text(9);
        return r;
    }
    // Parses the stored data column. For a missing row that column is the empty string.
    JV record(int64_t id) { return J(row(id).data); }

    // update_history of one id as "op_time|op_user|sentence", oldest first.
    std::vector<std::string> history(int64_t id) {
        // Ordered by rowid so entries come oldest first. Entries are matched on ID alone, so an id
        // with no plan row can still show history, as UnknownTaskIdWritesNoRow expects.
        auto rows =
            app.db().query("select [op_time],[op_user],[data] from [update_history] where [ID]=? order by rowid", {id});
        std::vector<std::string> out;
        while (rows.next()) {
            std::string t = rows.text(0), u = rows.text(1), d = rows.text(2);
            out.push_back(t + "|" + u + "|" + d);
        }
        return out;
    }
};

// The refusal for an empty link in certain states. It always names P100, since task() sends that
// product.
const char* kLinkMsg = "产品编号:P100 此生产状态下飞书链接不可为空";

}  // namespace

// Each case is sent to both single-task routes and must give the same r and err_text and leave the
// stored data unchanged. The cases show which check answers when several apply. An empty link in a
// stocking or pending state is reported before the date checks, and also before the online check:
// the offline caller still gets 2 with kLinkMsg.
TEST_F(TaskUpdate, ReplyCodesInTheirOrderWriteNothing) {
    const int64_t id = create();
    const std::string before = row(id).data;
    // Same user as prod but with a session value that is not the one member() set up. The routes
    // answer -1 and log that worker is not online.
    const Caller stranger{"worker", "not-the-session"};
    struct Case {
        const char* what;
        std::string data;
        bool offline;
        int64_t r;
        std::string err;
    };
    const std::string sid = std::to_string(id);
    // Codes: -1 with empty text for id 0 or an offline caller; 2 with a message for rule breaks; 3
    // with empty text when dispath_num 12 exceeds the stored total of 10. A dispatch date with no
    // planned finish is refused. So is a stocking or book-keeping state while a step lacks its
    // actual finish.
    const Case cases[] = {
        {"id 0", task(0), false, -1, ""},
        {"link rule before the dates",
         task(id, R"("plan_state":"入库","feishu_link":"","plan_dispath_date":"2024/05/02")"), false, 2, kLinkMsg},
        {"link rule before the caller", task(id, R"("plan_state":"待派产","feishu_link":"")"), true, 2, kLinkMsg},
        {"planned finish empty after a dispatch date", task(id, R"("plan_dispath_date":"2024/05/02")"), false, 2,
         "产品编号:P100 承诺完成日期不能早于派产日期"},
        {"actual finish before dispatch",
         task(
             id,
             R"("plan_dispath_date":"2024/05/02","plan_finished_date":"2024/05/03","plan_actual_finished_date":"2024/05/01")"),
         false, 2, "产品编号:P100 实际完成日期不能早于派产日期"},
        {"stocking with an unfinished step",
         task(id, R"("plan_state":"入库","produce_plan_data":)" + steps_json({kDone, {"2024/05/03", "", "", ""}})),
         false, 2, "产品编号:P100 实际完成日期不可为空！"},
        {"book-keeping with an unfinished step",
         task(id, R"("plan_state":"做账","produce_plan_data":)" + steps_json({{"", "", "", ""}})), false, 2,
         "产品编号:P100 实际完成日期不可为空！"},
        {"caller not online", task(id), true, -1, ""},
        {"unknown product", R"({"id":)" + sid + R"(,"product_id":"P-1","feishu_link":"x"})", false, 2,
         "产品编号:P-1 不存在，请联系生产管理员添加！"},
        {"step dispatched before the previous finish",
         task(id, R"("produce_plan_data":)" + steps_json({kDone, {"2024/05/01", "2024/05/04", "", ""}})), false, 2,
         "产品编号:P100 工序派产时间不可小于上一个工序实际完成时间，请修改！"},
        {"step finished before dispatch",
         task(id, R"("produce_plan_data":)" + steps_json({{"2024/05/03", "", "2024/05/02", ""}})), false, 2,
         "产品编号:P100 工序实际完成时间不可小于派产时间，请修改！"},
        {"dispatch above total", task(id, R"("dispath_num":"12")"), false, 3, ""},
    };
    for (const char* route : {"/ptark/updatetark_1", "/ptark/updatetark_1_ex"}) {
        for (const auto& c : cases) {
            auto j = update(route, c.data, c.offline ? &stranger : nullptr);
            EXPECT_EQ(j["r"].num(), c.r) << route << ": " << c.what;
            EXPECT_EQ(j["err_text"].str(), c.err) << route << ": " << c.what;
            // The data column is compared as text, so any rewrite of the record fails the case,
            // even one with the same meaning.
            EXPECT_EQ(row(id).data, before) << route << ": " << c.what;
        }
    }
    // One entry, from creation, so no refused edit filed a history sentence.
    EXPECT_EQ(history(id).size(), 1u);  // only the creation
    const std::string log = app.log_text();
    // Each route logs its own id-0 line; the offline and unknown-product refusals are logged; and
    // a request is logged at its start and at its end with its duration.
    for (const char* line : {"updatetark_1 id ==0", "updatetark_1_ex id ==0", "用户worker不在线",
                             "产品编号:P-1 不存在，请联系生产管理员添加！", "updatetark_1 recv req begin",
                             "updatetark_1_ex recv req end, use time: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Worked roll-up from the two steps. Dispatch is the first step's 2024/05/01, and the planned
// finish is the last step's 2024/05/06. The actual finish is the only one given, 2024/05/03, and
// plan_fin_state 1/2 counts one finished step of two. Step 0's p_finished_overdue_day is 1 because
// it finished on 05/03 against a planned 05/02. p_user joins the step users in order with a comma.
TEST_F(TaskUpdate, RollUpIsStoredWithTheMirrorColumns) {
    const int64_t id = create({}, R"("notes":"old","remarks":"keep")");
    auto j = update("/ptark/updatetark_1",
                    task(id, R"("plan_state":"生产中","code_state":"已编程","notes":"new","group_name":"二组",)"
                             R"("dispath_num":"8","total_num":"999","task_id":"ignored","produce_plan_data":)" +
                                 steps_json({{"2024/05/01", "2024/05/02", "2024/05/03", "张三"},
                                             {"2024/05/03", "2024/05/06", "", "李四"}})));
    // ASSERT stops the test here so the reads below never run on a refused edit; the reply is
    // printed on failure.
    ASSERT_EQ(j["r"].num(), 0) << j.text();
    auto r = row(id);
    EXPECT_EQ(r.stay, 1);
    EXPECT_EQ(r.p_state, "生产中");
    EXPECT_EQ(r.group_name, "二组");
    EXPECT_EQ(r.p_user, "张三,李四");
    auto rec = J(r.data);
    EXPECT_EQ(rec["plan_dispath_date"].str(), "2024/05/01");
    EXPECT_EQ(rec["plan_finished_date"].str(), "2024/05/06");
    EXPECT_EQ(rec["plan_actual_finished_date"].str(), "2024/05/03");
    EXPECT_EQ(rec["plan_fin_state"].str(), "1/2");
    // 否 because the rolled-up actual 2024/05/03 is not after the planned 2024/05/06, as in the
    // clock cases where an actual date no later than the planned one gives 否.
    EXPECT_EQ(rec["overdue"].str(), "否");
    EXPECT_EQ(rec["produce_plan_data"][size_t{0}]["p_finished_overdue_day"].num(), 1);
    EXPECT_EQ(rec["code_state"].str(), "已编程");
    EXPECT_EQ(rec["notes"].str(), "new");
    EXPECT_EQ(rec["dispath_num"].str(), "8");
    EXPECT_EQ(rec["total_num"].str(), "10");  // base fields are not this route's
    EXPECT_EQ(rec["task_id"].str(), "T-1");
    // remarks was not in the request, so the value stored at creation survives the edit.
    EXPECT_EQ(rec["remarks"].str(), "keep");
    EXPECT_EQ(rec["feishu_link"].str(), "https://f");
    EXPECT_EQ(history(id).size(), 1u);
}

// The same task is edited once per case after the clock moves. Overdue is stored by the edit, so
// the clock has to be set before each request. With no actual date, the task counts as overdue
// once now reaches the planned day: one second into 05/07 is enough for a planned 05/07. An actual
// date after the planned one gives 是 whatever the clock says.
TEST_F(TaskUpdate, OverdueFollowsTheTestClock) {
    const int64_t id = create();
    struct Case {
        const char* now;
        const char* planned;
        const char* actual;
        const char* overdue;
    };
    const Case cases[] = {
        {kNow, "2024/05/06", "", "是"},  // overdue from the first moment of the planned day
        {kNow, "2024/05/07", "", "否"},
        {"2024-05-07 00:00:01", "2024/05/07", "", "是"},
        {"2024-05-07 00:00:01", "2024/05/07", "2024/05/07", "否"},
        {kNow, "2024/05/03", "2024/05/04", "是"},
    };
    for (const auto& c : cases) {
        app.clock().set_wall(local_at(c.now));
        auto j = update("/ptark/updatetark_1", task(id, R"("plan_state":"生产中","produce_plan_data":)" +
                                                            steps_json({{"2024/05/01", c.planned, c.actual, "a"}})));
        ASSERT_EQ(j["r"].num(), 0) << c.now << " " << c.planned;
        EXPECT_EQ(record(id)["overdue"].str(), c.overdue) << c.now << " " << c.planned << " " << c.actual;
    }
}

// Leaving out produce_plan_data clears the step list and the worker column to "" and resets
// plan_fin_state to 0/0. The rolled-up dates from the earlier edit stay, so 2024/01/02 with no
// actual finish reads as overdue at kNow.
TEST_F(TaskUpdate, StepsLeftOutAndBookKeeping) {
    const int64_t id = create();
    ASSERT_EQ(update("/ptark/updatetark_1",
                     task(id, R"("produce_plan_data":)" + steps_json({{"2024/01/01", "2024/01/02", "", "x"}})))["r"]
                  .num(),
              0);
    EXPECT_EQ(row(id).p_user, "x");
    ASSERT_EQ(update("/ptark/updatetark_1", task(id, R"("plan_state":"生产中")"))["r"].num(), 0);
    auto r = row(id);
    EXPECT_EQ(r.p_user_raw, "");
    auto rec = J(r.data);
    EXPECT_TRUE(rec["produce_plan_data"].is_null());
    EXPECT_EQ(rec["plan_fin_state"].str(), "0/0");
    EXPECT_EQ(rec["plan_dispath_date"].str(), "2024/01/01");
    EXPECT_EQ(rec["plan_finished_date"].str(), "2024/01/02");
    EXPECT_EQ(rec["overdue"].str(), "是");

    // In the book-keeping state the group name sent, 一组, is replaced by 保障组 in both the column and
    // the record, and the task stays in production (stay 1).
    ASSERT_EQ(update("/ptark/updatetark_1", task(id, R"("plan_state":"做账","group_name":"一组","produce_plan_data":)" +
                                                         steps_json({kDone})))["r"]
                  .num(),
              0);
    EXPECT_EQ(row(id).group_name, "保障组");
    EXPECT_EQ(record(id)["group_name"].str(), "保障组");
    EXPECT_EQ(row(id).stay, 1);
}

// The clock moves two hours before stocking, so d1_et is kNow plus 2h = 11:15:00, and d1_ut reads
// 2小时 for the span from creation at 09:15. Stocking sets stay to 0 and files the sentence at that
// time under the caller.
TEST_F(TaskUpdate, StockingAndTakingBackIntoProduction) {
    const int64_t id = create();
    app.clock().advance(std::chrono::hours(2));
    prod = login(app, "worker");
    const std::string t1 = "2024-05-06 11:15:00";
    ASSERT_EQ(update("/ptark/updatetark_1",
                     task(id, R"("plan_state":"入库","produce_plan_data":)" + steps_json({kDone})))["r"]
                  .num(),
              0);
    auto r = row(id);
    EXPECT_EQ(r.stay, 0);
    EXPECT_EQ(r.p_state, "入库");
    EXPECT_EQ(r.p_user, "张三");
    auto rec = J(r.data);
    EXPECT_EQ(rec["d1_et"].str(), t1);
    EXPECT_EQ(rec["d1_ut"].str(), "2小时");
    EXPECT_EQ(history(id).back(), t1 + "|worker|任务从生产转出入库");

    // In stock: "入库" again keeps it there and files nothing; code_state and notes are not taken.
    const size_t filed = history(id).size();
    // Sent while already in stock. The step list is still taken, but code_state, notes and the
    // step's user are not.
    ASSERT_EQ(update("/ptark/updatetark_1",
                     task(id, R"("plan_state":"入库","code_state":"c","notes":"n","produce_plan_data":)" +
                                  steps_json({{"2024/05/01", "2024/05/01", "2024/05/03", "王五"}})))["r"]
                  .num(),
              0);
    r = row(id);
    EXPECT_EQ(r.stay, 0);
    EXPECT_EQ(r.p_user, "张三");  // the stocked edit leaves the worker list
    rec = J(r.data);
    EXPECT_EQ(rec["code_state"].str(), "");
    EXPECT_EQ(rec["notes"].str(), "");
    // One finished step gives 1/1. It finished on 05/03 against a planned 05/01, so
    // p_finished_overdue_day is 2 and overdue is 是.
    EXPECT_EQ(rec["plan_fin_state"].str(), "1/1");
    EXPECT_EQ(rec["overdue"].str(), "是");
    EXPECT_EQ(rec["produce_plan_data"][size_t{0}]["p_finished_overdue_day"].num(), 2);
    EXPECT_EQ(history(id).size(), filed);

    // Moving back with dispath_num 11 above the total of 10 is refused with 3, and the task stays
    // in stock.
    EXPECT_EQ(update("/ptark/updatetark_1", task(id, R"("plan_state":"生产中","dispath_num":"11")"))["r"].num(), 3);
    EXPECT_EQ(row(id).stay, 0);

    // One minute later, going back to production sets stay to 1, takes group_name, stamps d1_bt
    // with the new time, clears d1_et and files the opposite sentence.
    app.clock().advance(std::chrono::minutes(1));
    prod = login(app, "worker");
    ASSERT_EQ(update("/ptark/updatetark_1", task(id, R"("plan_state":"生产中","group_name":"三组")"))["r"].num(), 0);
    r = row(id);
    EXPECT_EQ(r.stay, 1);
    EXPECT_EQ(r.p_state, "生产中");
    EXPECT_EQ(r.group_name, "三组");
    rec = J(r.data);
    EXPECT_EQ(rec["d1_bt"].str(), "2024-05-06 11:16:00");
    EXPECT_EQ(rec["d1_et"].str(), "");
    EXPECT_EQ(history(id).back(), "2024-05-06 11:16:00|worker|任务从入库转到生产");
}

// The base-field route takes product_id, task_id, total_num, demand_date, conveyer and rdm_id.
// p_name and product_name come from sap for P200 (法兰), not from the request's "client". The rmd_id
// column receives the request's rdm_id.
TEST_F(TaskUpdate, EditWithBaseFieldsWritesTheirColumns) {
    const int64_t id = create();
    // The copied total is what the dispatch quantity is checked against.
    auto j = update(
        "/ptark/updatetark_1_ex",
        R"({"id":)" + std::to_string(id) +
            R"(,"product_id":"P200","product_name":"client","task_id":"T-2","total_num":"20","dispath_num":"15",)"
            R"("demand_date":"2024/07/01","rdm_id":"777","conveyer":"钱七","plan_state":"生产中","feishu_link":"l",)"
            R"("produce_plan_data":)" +
            steps_json({kDone}) + "}");
    ASSERT_EQ(j["r"].num(), 0) << j.text();
    auto r = row(id);
    EXPECT_EQ(r.p_id, "P200");
    EXPECT_EQ(r.p_name, "法兰");
    EXPECT_EQ(r.task_id, "T-2");
    EXPECT_EQ(r.conveyer, "钱七");
    EXPECT_EQ(r.rmd_id, "777");
    EXPECT_EQ(r.p_user, "张三");
    auto rec = J(r.data);
    EXPECT_EQ(rec["product_name"].str(), "法兰");
    EXPECT_EQ(rec["total_num"].str(), "20");
    EXPECT_EQ(rec["demand_date"].str(), "2024/07/01");
    EXPECT_EQ(rec["plan_fin_state"].str(), "1/1");

    // A task in stock is edited in place: it stays there, and "入库" files its sentence again.
    app.db().exec("update [plan] set [stay_department_id]=0 where [ID]=?", {id});
    const size_t filed = history(id).size();
    // Unlike updatetark_1, this route leaves a stocked task in stock when sent 生产中 and files no
    // sentence.
    ASSERT_EQ(update("/ptark/updatetark_1_ex", task(id, R"("plan_state":"生产中")"))["r"].num(), 0);
    EXPECT_EQ(row(id).stay, 0);
    EXPECT_EQ(history(id).size(), filed);
    ASSERT_EQ(update("/ptark/updatetark_1_ex", task(id, R"("plan_state":"入库")"))["r"].num(), 0);
    EXPECT_EQ(row(id).stay, 0);
    // The sentence filed differs from the one for stocking from production. Its time is kNow,
    // since the clock has not moved in this test.
    EXPECT_EQ(history(id).back(), std::string(kNow) + "|worker|任务从入库转出入库");
}

// Id 999 has no plan row. Edits answer 0 and write nothing to plan, but even a dispatch of 1 gets
// 3. A stocking edit still files a history sentence under 999.
TEST_F(TaskUpdate, UnknownTaskIdWritesNoRow) {
    const int64_t id = create();
    const std::string before = row(id).data;
    EXPECT_EQ(update("/ptark/updatetark_1", task(999, R"("plan_state":"生产中")"))["r"].num(), 0);
    EXPECT_EQ(update("/ptark/updatetark_1", task(999, R"("dispath_num":"1")"))["r"].num(), 3);
    EXPECT_EQ(update("/ptark/updatetark_1", task(999, R"("plan_state":"入库")"))["r"].num(), 0);
    EXPECT_EQ(history(999), std::vector<std::string>{std::string(kNow) + "|worker|任务从入库转出入库"});
    EXPECT_EQ(row(999).stay, -1);
    EXPECT_EQ(row(id).data, before);
}

// Batch refusals, each sent as a one- or two-row list. The expected order differs from the single
// route: the online check answers before the link rule. The link message names the row's
// product_id. Unknown, stocked and other-department ids are refused by 序号. The rolled-up date
// check names the stored P100 rather than the row's ROW; it is reached with the unpadded dispatch
// date 2024/5/2.
TEST_F(TaskUpdate, BatchRefusals) {
    const int64_t a = create();
    const int64_t in_qc = create(qc);
    const int64_t stocked = create();
    // Puts this task in stock directly, so the batch meets the in-stock refusal.
    app.db().exec("update [plan] set [stay_department_id]=0 where [ID]=?", {stocked});
    const Caller stranger{"worker", "not-the-session"};
    const std::string sa = std::to_string(a);
    struct Case {
        const char* what;
        std::string rows;
        bool offline;
        int64_t r;
        std::string err;
    };
    // A list containing id 0 anywhere, even after a valid row, is refused with -1 and writes
    // nothing.
    const Case cases[] = {
        {"caller first, before the link rule", "[" + task(a, R"("plan_state":"待分解","feishu_link":"")") + "]", true,
         -1, ""},
        {"id 0", "[" + task(a) + "," + task(0) + "]", false, -1, ""},
        {"link rule with the row's product", R"([{"id":)" + sa + R"(,"product_id":"ROW","plan_state":"生产中"}])",
         false, 2, "产品编号:ROW 此生产状态下飞书链接不可为空"},
        {"stocking with an unfinished step",
         "[" + task(a, R"("plan_state":"入库","produce_plan_data":)" + steps_json({{"", "", "", ""}})) + "]", false, 2,
         "产品编号:P100 实际完成日期不可为空！"},
        {"no such task", "[" + task(999) + "]", false, 2, "序号:999 不存在，请联系生产管理员添加！"},
        {"in stock", "[" + task(stocked) + "]", false, 2,
         "序号:" + std::to_string(stocked) + " 已入库不可批量修改操作！"},
        {"outside production", "[" + task(in_qc) + "]", false, 2,
         "序号:" + std::to_string(in_qc) + " 不在生产部不可批量修改操作！"},
        {"dispatch above the stored total", "[" + task(a, R"("dispath_num":"11")") + "]", false, 3, ""},
        {"rolled-up planned finish before dispatch, with the stored product",
         R"([{"id":)" + sa + R"(,"product_id":"ROW","feishu_link":"l","produce_plan_data":)" +
             steps_json({{"2024/5/2", "", "", ""}}) + "}]",
         false, 2, "产品编号:P100 承诺完成日期不能早于派产日期"},
        {"step check",
         "[" + task(a, R"("produce_plan_data":)" + steps_json({{"2024/05/03", "", "2024/05/02", ""}})) + "]", false, 2,
         "产品编号:P100 工序实际完成时间不可小于派产时间，请修改！"},
    };
    const std::string before = row(a).data;
    for (const auto& c : cases) {
        auto j = J(send("/ptark/mul_update_tark_1", c.offline ? stranger : prod, c.rows).body);
        EXPECT_EQ(j["r"].num(), c.r) << c.what;
        EXPECT_EQ(j["err_text"].str(), c.err) << c.what;
        // Task a must be unchanged after every case, including those where it appears in the list
        // next to a refused row.
        EXPECT_EQ(row(a).data, before) << c.what;
    }
    // A body with no data and an empty list are both answered with 0.
    EXPECT_EQ(J(app.post("/ptark/mul_update_tark_1", prod.body()).body)["r"].num(), 0);
    EXPECT_EQ(J(send("/ptark/mul_update_tark_1", prod, "[]").body)["r"].num(), 0);
}

// Two rows for one task are merged. The first row's plan_state, code_state and dispath_num win
// over the second's. notes is not taken, so the creation value stays. The step lists are joined in
// order and renumbered from 1, so the sent id 9 becomes 1. A *_time_checked flag is true only
// where that step carried the matching key. Step 0's dispatch 2024/5/1 is stored padded, while
// step 1's planned 2024-5-6 is kept as sent.
TEST_F(TaskUpdate, BatchMergesRowsOfOneTask) {
    const int64_t id = create({}, R"("notes":"kept")");
    const std::string rows =
        "[" +
        task(id,
             R"("plan_state":"生产中","code_state":"c1","notes":"not taken","dispath_num":"6","produce_plan_data":)" +
                 steps_json({{"2024/5/1", "2024/5/2", "2024/5/2", "张三", R"("id":9,"pre_time":"1h")"}})) +
        "," +
        task(id, R"("plan_state":"待派产","dispath_num":"1","produce_plan_data":)" +
                     steps_json({{"2024/5/3", "2024-5-6", "", "李四", R"("code_time":"2h")"}})) +
        "]";
    auto j = J(send("/ptark/mul_update_tark_1", prod, rows).body);
    ASSERT_EQ(j["r"].num(), 0) << j.text();
    auto r = row(id);
    EXPECT_EQ(r.stay, 1);
    EXPECT_EQ(r.p_state, "生产中");
    EXPECT_EQ(r.p_user, "张三,李四");
    auto rec = J(r.data);
    EXPECT_EQ(rec["notes"].str(), "kept");
    EXPECT_EQ(rec["code_state"].str(), "c1");
    EXPECT_EQ(rec["dispath_num"].str(), "6");
    EXPECT_EQ(rec["id"].num(), id);
    auto steps = rec["produce_plan_data"];
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[size_t{0}]["id"].num(), 1);
    EXPECT_EQ(steps[size_t{1}]["id"].num(), 2);
    EXPECT_EQ(steps[size_t{0}]["plan_dispath_date"].str(), "2024/05/01");
    EXPECT_EQ(steps[size_t{1}]["p_plan_finished_t"].str(), "2024-5-6");
    EXPECT_EQ(steps[size_t{0}]["pre_time_checked"].text(), "true");
    EXPECT_EQ(steps[size_t{0}]["code_time_checked"].text(), "false");
    EXPECT_EQ(steps[size_t{1}]["code_time_checked"].text(), "true");
    EXPECT_EQ(rec["plan_dispath_date"].str(), "2024/05/01");
    EXPECT_EQ(rec["plan_fin_state"].str(), "1/2");
    EXPECT_EQ(history(id).size(), 1u);
}

// Tasks are handled in list order. The first is stocked and written, with d1_et and its sentence
// at kNow, before the second is refused for being in department 2. The third, after the refusal,
// is left as it was.
TEST_F(TaskUpdate, BatchStopsAtTheFirstFailingTaskAndStocks) {
    const int64_t first = create(), second = create(qc), third = create();
    const std::string third_before = row(third).data;
    const std::string rows = "[" + task(first, R"("plan_state":"入库","produce_plan_data":)" + steps_json({kDone})) +
                             "," + task(second) + "," + task(third, R"("plan_state":"生产中")") + "]";
    auto j = J(send("/ptark/mul_update_tark_1", prod, rows).body);
    EXPECT_EQ(j["r"].num(), 2);
    EXPECT_EQ(j["err_text"].str(), "序号:" + std::to_string(second) + " 不在生产部不可批量修改操作！");
    auto r = row(first);
    EXPECT_EQ(r.stay, 0);
    EXPECT_EQ(r.p_state, "入库");
    EXPECT_EQ(J(r.data)["d1_et"].str(), kNow);
    EXPECT_EQ(history(first).back(), std::string(kNow) + "|worker|任务从生产转出入库");
    EXPECT_EQ(row(third).data, third_before);
}

// A task's update failing part way through a long batch keeps the tasks before it written, whether
// SQLite undoes the statement (ABORT) or the whole transaction it ran in (ROLLBACK); the tasks
// after it are untouched, the failure is logged once and each update reached is printed once. The
// later position lies past the first transaction of the run; the earlier one inside it.
TEST_F(TaskUpdate, BatchUpdateFailingPartWayThroughManyTasks) {
    constexpr int kTasks = 600;
    // The exact statement each task's update prints to stdout. The expected count of k+1 means
    // tasks 0 to k each print it once, the failing one included.
    const std::string update_text =
        "update [plan] set [stay_department_id]=?,[data]=?,[p_state]=?,[group_name]=?,[p_user]=? where [ID]=?";
    // Numbers each run's trigger message so that it differs from those of earlier runs and the log
    // count for this run can only be 1.
    int n = 0;
    for (Raise raise : {Raise::Abort, Raise::Rollback})
        for (int k : {3, 550}) {
            const std::string what = std::string(raise_name(raise)) + " at " + std::to_string(k);
            // Empties plan so each run's 600 tasks are the only rows. Their ids are read back
            // below, since they do not restart at 1.
            app.db().exec("delete from [plan]");
            {
                auto tx = app.db().begin();
                for (int i = 0; i < kTasks; ++i)
                    tx.exec(
                        "insert into [plan] ([data],[start_department_id],[stay_department_id],[scan_flag],"
                        "[del_flag],[p_state]) values (?,1,1,1,0,'待分解')",
                        {std::string(R"({"product_id":"P100","total_num":"10","plan_state":"待分解"})")});
                tx.commit();
            }
            std::vector<int64_t> ids;
            auto all = app.db().query("select [ID] from [plan] order by [ID]");
            while (all.next()) ids.push_back(all.i64(0));
            ASSERT_EQ(ids.size(), size_t{kTasks});
            std::string rows = "[";
            for (int i = 0; i < kTasks; ++i) rows += (i ? "," : "") + task(ids[i], R"("plan_state":"生产中")");
            rows += "]";
            // The trigger refuses the update of the task at position k only.
            FailingTrigger trigger(app, "UPDATE ON [plan]", "OLD.[ID]=" + std::to_string(ids[k]), raise,
                                   "refused-" + std::to_string(++n));
            // Only the request's output is captured, so console holds the statements of this run
            // alone.
            testing::internal::CaptureStdout();
            const std::string reply = send("/ptark/mul_update_tark_1", prod, rows).body;
            const std::string console = testing::internal::GetCapturedStdout();

            // The whole reply is compared: -1 with empty err_text.
            EXPECT_EQ(reply, R"({"r":-1,"err_text":""})") << what;
            int wrong = 0;
            for (int i = 0; i < kTasks; ++i) {
                const PlanRow r = row(ids[i]);
                // Tasks before k must be in 生产中 in both the column and the record; task k and the
                // ones after it stay 待分解.
                const char* state = i < k ? "生产中" : "待分解";
                // At most three failures are reported per run, but wrong counts all of them.
                if ((r.p_state != state || J(r.data)["plan_state"].str() != state) && ++wrong <= 3)
                    ADD_FAILURE() << what << ": task " << i << " in state " << r.p_state;
            }
            EXPECT_EQ(wrong, 0) << what;
            EXPECT_EQ(lines_with(app.log_text(), {"mul_update_tark_1 Exec Error: ", trigger.message()}), 1u) << what;
            EXPECT_EQ(lines_with(console, {update_text}), size_t(k) + 1) << what;
        }
}

// Dropping update_history makes filing the stocking sentence fail. The reply is -1 with empty
// text, yet the move to stock remains written and the failure is logged.
TEST_F(TaskUpdate, FailedHistoryRowKeepsTheUpdate) {
    const int64_t id = create();
    app.db().exec("drop table [update_history]");
    auto j =
        update("/ptark/updatetark_1", task(id, R"("plan_state":"入库","produce_plan_data":)" + steps_json({kDone})));
    EXPECT_EQ(j["r"].num(), -1);
    EXPECT_EQ(j["err_text"].str(), "");
    EXPECT_EQ(row(id).stay, 0);
    EXPECT_EQ(row(id).p_state, "入库");
    EXPECT_NE(app.log_text().find("updatetark_1 Exec Error: "), std::string::npos);
}
