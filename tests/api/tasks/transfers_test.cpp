// Transfers, finishing and the history over HTTP: the bits, the department clock, the state and
// the sentences of each move, the material days, the 72-hour delivery mark, refusals, the history
// newest first, the current-department query and the pre-plan transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/failing_trigger.h"
#include "support/tasks.h"
#include "tasks/task_rules.h"

using namespace tark;
using namespace tark::test;
using std::chrono::hours;

namespace {

// The worker's tasks start in department 1, with production's sentence, and the buyer's start in
// department 3, supply chain, as the tests below expect.
struct TaskTransfer : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller worker, buyer;

    TaskTransfer() {
        app.clock().set_wall(local_at("2024-03-01 08:00:00"));
        worker = member(app, "worker", 1, "生产");
        buyer = member(app, "buyer", 3, "供应链");
        add_product(app, "P100", "轴承座");
    }

    // extra is pasted inside the object just before the closing brace, so it must start with a
    // comma, e.g. `,"promise_date":"2024/03/06"`.
    int64_t task(const Caller& c, const std::string& extra = "") {
        return add_task(app, c, "{\"product_id\":\"P100\",\"total_num\":\"10\",\"plan_state\":\"新建\"" + extra + "}");
    }
    // Moves the wall clock only, so the sessions stay online.
    void later(hours h) { app.clock().set_wall(app.clock().now() + h); }
    // Gives the current clock in tasks::time_text form, so it can be compared with the time stamps
    // in a task's record.
    std::string now() { return tasks::time_text(app.clock().now()); }
    // ids is JSON array text such as "[5,7]"; the answer is the reply's "r" value.
    int64_t finish(const Caller& c, const std::string& ids) {
        return J(app.post("/ptark/task_finished", c.body("\"id\":" + ids)).body)["r"].num();
    }
    // `n` tasks of supply chain written straight into [plan]; answers their ids in order.
    std::vector<int64_t> supply_tasks(int n) {
        // The new ids are taken as the numbers from max_id()+1 up to the new maximum, which
        // assumes nothing else inserts into [plan] meanwhile.
        const int64_t first = max_id() + 1;
        // One transaction for all rows keeps 1000 inserts quick. The rows start and stay in
        // department 3 with only bit 4 set. They are written straight, not through a route, so
        // they have no history rows, and tasks_from sees only the sentences of the route under
        // test.
        auto tx = app.db().begin();
        for (int i = 0; i < n; ++i)
            tx.exec(
                "insert into [plan] ([time],[data],[start_department_id],[stay_department_id],[scan_flag],"
                "[del_flag],[p_id],[p_state]) values (?,?,3,3,4,0,'P100','新建')",
                {now(), std::string(R"({"product_id":"P100","total_num":"1","plan_state":"新建"})")});
        tx.commit();
        std::vector<int64_t> ids;
        // Collects every id from first to the current maximum, in order.
        for (int64_t id = first; id <= max_id(); ++id) ids.push_back(id);
        return ids;
    }
    int64_t max_id() {
        // coalesce gives 0 on an empty table, so the first task of supply_tasks would then be id
        // 1.
        auto rows = app.db().query("select coalesce(max([ID]),0) from [plan]");
        rows.next();
        return rows.i64(0);
    }
    // stay_department_id and the history sentences of every task from `first` on.
    std::map<int64_t, std::pair<int64_t, std::vector<std::string>>> tasks_from(int64_t first) {
        std::map<int64_t, std::pair<int64_t, std::vector<std::string>>> out;
        auto rows = app.db().query("select [ID],[stay_department_id] from [plan] where [ID]>=?", {first});
        while (rows.next()) {
            const int64_t id = rows.i64(0);
            out[id].first = rows.i64(1);
        }
        // Ordering by rowid gives each task's sentences in the order they were written, which the
        // vector comparison relies on.
        auto his = app.db().query("select [ID],[data] from [update_history] where [ID]>=? order by rowid", {first});
        while (his.next()) {
            const int64_t id = his.i64(0);
            out[id].second.push_back(his.text(1));
        }
        return out;
    }
};

}  // namespace

// Each case moves a new buyer task out of supply chain after two hours. It then checks the target
// department, the bits, the state, the clock stamps and the history sentence.
TEST_F(TaskTransfer, IntoEachDepartment) {
    const struct {
        const char* name;
        int64_t dest;
    } cases[] = {
        {"生产", 1},
        {"质检", 2},
        {"交付", 4},
        {"研发", 5},
        {"保温瓶", 6},
        {"技术", 7},
        {"生产订单", 8},
        // Names outside the table send the task to production; the sentence keeps the name sent.
        {"入库", 1},
        {"质量检验", 1},
        {"", 1},
    };
    // Remembers the department-8 task for the slot check after the loop.
    int64_t orders_task = 0;
    for (const auto& c : cases) {
        const int64_t id = task(buyer);
        if (c.dest == 8) orders_task = id;
        const std::string entered = now();
        // Two hours in supply chain make d3_ut read "2小时".
        later(hours(2));
        ASSERT_EQ(transfer(app, buyer, {id}, c.name), 0) << c.name;
        const std::string moved = now();

        PlanState s = plan_state(app, id);
        JV rec = s.record();
        EXPECT_EQ(s.stay, c.dest) << c.name;
        // Supply chain's bit 4 is kept and the target's bit is added: target 5 gives 4|16=20,
        // target 1 gives 4|1=5, and target 8 gives 4|128=132.
        EXPECT_EQ(s.scan_flag, 4 | (int64_t{1} << (c.dest - 1))) << c.name;
        const std::string state = c.dest == 1 ? "待分解" : "新建";
        EXPECT_EQ(s.p_state, state) << c.name;
        EXPECT_EQ(rec["plan_state"].str(), state) << c.name;
        EXPECT_EQ(rec["d3_bt"].str(), entered) << c.name;
        EXPECT_EQ(rec["d3_et"].str(), moved) << c.name;
        EXPECT_EQ(rec["d3_ut"].str(), "2小时") << c.name;
        EXPECT_EQ(rec["flag1"].text(), "false") << c.name;
        EXPECT_EQ(rec["m_overdue"].str(), "") << c.name;  // no promise date
        // Only departments 1 to 7 have d-slots; the task's entry into the target is stamped at the
        // time of the move, with no exit.
        if (c.dest <= 7) {
            const std::string slot = "d" + std::to_string(c.dest);
            EXPECT_EQ(rec[(slot + "_bt").c_str()].str(), moved) << c.name;
            EXPECT_EQ(rec[(slot + "_et").c_str()].str(), "") << c.name;
        }
        // Only entry into department 2 stamps delivery_time.
        EXPECT_EQ(rec["delivery_time"].str(), c.dest == 2 ? moved : "") << c.name;
        // The sentence keeps the name as sent, even for names that route to production, such as ""
        // or "入库".
        EXPECT_EQ(history_sentences(app, id),
                  (std::vector<std::string>{"任务建立", std::string("任务从供应链转到") + c.name}))
            << c.name;
    }
    // Department 8 has no clock slot: nothing but the exit from supply chain was stamped.
    JV orders = plan_state(app, orders_task).record();
    // Slot 3 is skipped because the move from supply chain stamped it.
    for (int n = 1; n <= 7; ++n) {
        if (n != 3) {
            EXPECT_EQ(orders[("d" + std::to_string(n) + "_bt").c_str()].str(), "") << n;
        }
    }
}

TEST_F(TaskTransfer, SeveralTasksFromDifferentDepartments) {
    const int64_t from_production = task(worker);
    const int64_t from_supply = task(buyer);
    later(hours(1));
    // The unknown id in the middle neither stops the request nor changes its result.
    ASSERT_EQ(transfer(app, worker, {from_production, 999, from_supply}, "质检"), 0);  // 999: no such task
    const std::string moved = now();
    for (int64_t id : {from_production, from_supply}) {
        PlanState s = plan_state(app, id);
        EXPECT_EQ(s.stay, 2);
        EXPECT_NE(s.scan_flag & 2, 0);
        EXPECT_EQ(s.record()["d2_bt"].str(), moved);
        EXPECT_EQ(s.record()["delivery_time"].str(), moved);
    }
    // Only the task that left production got flag1 true and a d1_ut of one hour.
    EXPECT_EQ(plan_state(app, from_production).record()["flag1"].text(), "true");
    EXPECT_EQ(plan_state(app, from_production).record()["d1_ut"].str(), "1小时");
    EXPECT_EQ(plan_state(app, from_supply).record()["flag1"].text(), "false");
    EXPECT_EQ(history_sentences(app, from_production).back(), "任务从生产转到质检");
    EXPECT_EQ(history_sentences(app, from_supply).back(), "任务从供应链转到质检");
    // The history rows of one request share its time, written by the caller.
    auto rows = app.db().query("select distinct [op_time],[op_user] from [update_history] where [data] like '%质检'");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), moved);
    EXPECT_EQ(rows.text(1), "worker");
    EXPECT_FALSE(rows.next());
}

// Days run from the date of the transfer, 2024-03-01, to the promise date: 03/06 gives 5, 02/28
// gives -2 and 03/01 gives 0. The clock is never moved in the loop, so every case counts from the
// same day.
TEST_F(TaskTransfer, MaterialDaysWhenSupplyChainHandsOver) {
    const struct {
        const char* promise;
        const char* days;
    } cases[] = {{"2024/03/06", "5"}, {"2024/02/28", "-2"}, {"2024/03/01", "0"}};
    for (const auto& c : cases) {
        const int64_t id = task(buyer, std::string(",\"promise_date\":\"") + c.promise + "\",\"m_overdue\":\"old\"");
        ASSERT_EQ(transfer(app, buyer, {id}, "生产"), 0);
        EXPECT_EQ(plan_state(app, id).record()["m_overdue"].str(), c.days) << c.promise;
    }
    // Only the move from supply chain into production counts the days.
    const int64_t elsewhere = task(worker, ",\"promise_date\":\"2024/03/06\",\"m_overdue\":\"old\"");
    // The move from production to supply chain leaves the "old" value untouched.
    ASSERT_EQ(transfer(app, worker, {elsewhere}, "供应链"), 0);
    EXPECT_EQ(plan_state(app, elsewhere).record()["m_overdue"].str(), "old");
}

// A move into the department the task is already in rewrites its state, but stamps no clock,
// leaves flag1 false and adds no sentence.
TEST_F(TaskTransfer, IntoTheSameDepartment) {
    const int64_t id = task(worker);
    const std::string entered = now();
    later(hours(3));
    ASSERT_EQ(transfer(app, worker, {id}, "生产"), 0);
    PlanState s = plan_state(app, id);
    EXPECT_EQ(s.p_state, "待分解");  // rewritten even without a move
    EXPECT_EQ(s.record()["d1_bt"].str(), entered);
    EXPECT_EQ(s.record()["d1_et"].str(), "");
    EXPECT_EQ(s.record()["flag1"].text(), "false");
    EXPECT_EQ(history_sentences(app, id), std::vector<std::string>{"任务建立"});
}

// Both tasks enter quality control at the same time; quick leaves after 72 hours and slow after
// 80, to show where the delivery mark falls.
TEST_F(TaskTransfer, FinishingIntoStock) {
    const int64_t slow = task(worker, ",\"delivery_overdue\":\"\"");
    const int64_t quick = task(worker, ",\"delivery_overdue\":\"stored\"");
    ASSERT_EQ(transfer(app, worker, {slow, quick}, "质检"), 0);
    const std::string delivered = now();
    later(hours(72));
    ASSERT_EQ(finish(worker, "[" + std::to_string(quick) + "]"), 0);
    later(hours(8));
    ASSERT_EQ(finish(worker, "[" + std::to_string(slow) + "]"), 0);
    const std::string finished = now();

    PlanState s = plan_state(app, slow);
    JV rec = s.record();
    EXPECT_EQ(s.stay, 0);
    EXPECT_EQ(s.p_state, "入库");
    // The task keeps production's bit 1 and quality control's bit 2; stock (stay 0) adds none.
    EXPECT_EQ(s.scan_flag, 1 | 2);  // finishing sets no bit
    EXPECT_EQ(rec["plan_state"].str(), "入库");
    EXPECT_EQ(rec["delivery_overdue"].str(), "已超期");
    EXPECT_EQ(rec["process_end_time"].str(), finished);
    EXPECT_EQ(rec["d2_bt"].str(), delivered);
    EXPECT_EQ(rec["d2_et"].str(), finished);
    EXPECT_EQ(rec["d2_ut"].str(), "80小时");
    EXPECT_EQ(history_sentences(app, slow).back(), "任务从质检转出入库");
    // 72 hours in quality control are not late.
    EXPECT_EQ(plan_state(app, quick).record()["delivery_overdue"].str(), "stored");
    EXPECT_EQ(plan_state(app, quick).record()["d2_ut"].str(), "72小时");

    // Finishing a stocked task again renews only its end time.
    later(hours(1));
    // Finishing a task already in stock renews process_end_time, leaves the d2 exit stamp as it
    // was and adds a sentence from stock into stock.
    ASSERT_EQ(finish(worker, "[" + std::to_string(slow) + "]"), 0);
    JV again = plan_state(app, slow).record();
    EXPECT_EQ(again["process_end_time"].str(), now());
    EXPECT_EQ(again["d2_et"].str(), finished);
    EXPECT_EQ(history_sentences(app, slow).back(), "任务从入库转出入库");

    // Out of stock again: an entry with no exit stamp.
    ASSERT_EQ(transfer(app, worker, {slow}, "技术"), 0);
    PlanState out = plan_state(app, slow);
    EXPECT_EQ(out.stay, 7);
    // The move to department 7 adds bit 64 (1<<6) to the earlier bits.
    EXPECT_EQ(out.scan_flag, 1 | 2 | 64);
    EXPECT_EQ(out.record()["d7_bt"].str(), now());
    EXPECT_EQ(history_sentences(app, slow).back(), "任务从入库转到技术");
}

// A caller whose session does not match, and a body that is not JSON, are both refused with -1.
// The task's data is unchanged, and the offline user is logged.
TEST_F(TaskTransfer, RefusalsAndFailures) {
    const int64_t id = task(worker);
    const std::string before = plan_state(app, id).data;
    Caller stranger{"worker", "not-the-session"};
    EXPECT_EQ(transfer(app, stranger, {id}, "质检"), -1);
    EXPECT_EQ(finish(stranger, "[" + std::to_string(id) + "]"), -1);
    EXPECT_EQ(app.post("/ptark/task_transfer", "[").body, R"({"r":-1})");
    EXPECT_EQ(plan_state(app, id).data, before);
    EXPECT_NE(app.log_text().find("用户worker不在线"), std::string::npos);

    // An empty id list, and ids that match no task, still answer 0 and leave the history alone.
    EXPECT_EQ(app.post("/ptark/task_transfer", worker.body("\"id\":[],\"department_name\":\"质检\"")).body,
              R"({"r":0})");
    EXPECT_EQ(finish(worker, "[]"), 0);
    EXPECT_EQ(finish(worker, "[424242]"), 0);
    EXPECT_EQ(history_sentences(app, id), std::vector<std::string>{"任务建立"});

    // A history row that cannot be written leaves the task moved.
    app.db().exec("drop table [update_history]");
    // With the history table gone, the move still happens and the answer is 0; only the Exec Error
    // line records the lost sentence.
    EXPECT_EQ(transfer(app, worker, {id}, "质检"), 0);
    EXPECT_EQ(plan_state(app, id).stay, 2);
    EXPECT_NE(app.log_text().find("task_transfer Exec Error: "), std::string::npos);
    EXPECT_EQ(finish(worker, "[" + std::to_string(id) + "]"), 0);
    EXPECT_EQ(plan_state(app, id).stay, 0);
    EXPECT_NE(app.log_text().find("task_finished Exec Error: "), std::string::npos);

    // Without [plan], the first read fails, so both routes answer -1 and log a Query err line.
    app.db().exec("drop table [plan]");
    EXPECT_EQ(transfer(app, worker, {id}, "质检"), -1);
    EXPECT_EQ(finish(worker, "[" + std::to_string(id) + "]"), -1);
    const std::string log = app.log_text();
    EXPECT_NE(log.find("task_transfer Query err:"), std::string::npos);
    EXPECT_NE(log.find("task_finished Query err:"), std::string::npos);
}

// A statement failing part way through a long transfer or finish keeps what each statement by
// itself keeps, whether SQLite undoes the statement (ABORT) or the whole transaction it ran in
// (ROLLBACK): a failed update of a task stops the request with the ids before it handled and those
// after it untouched; a failed history row loses that sentence only. The failure is logged once,
// and finishing prints its update once for each task it reached. The later position lies past the
// first transaction of the run; the earlier one inside it.
TEST_F(TaskTransfer, StatementFailingPartWayThroughManyTasks) {
    // 2 routes × update or history failure × ABORT or ROLLBACK × position 3 or 900 give 16 runs,
    // each on 1000 new tasks.
    constexpr int kTasks = 1000;
    struct Route {
        const char* name;
        int64_t dest;
        const char* sentence;
    };
    // dest 0 stands for stock, the destination of task_finished; it also selects finish() over
    // transfer() below.
    const Route routes[] = {{"task_transfer", 2, "任务从供应链转到质检"}, {"task_finished", 0, "任务从供应链转出入库"}};
    // The same text that the echo table lists as the printed update of task_finished.
    const std::string finish_write = "update [plan] set [data]=?,[stay_department_id]=?,[p_state]=? where [ID]=?";
    // Numbers each trigger's message, so the log check matches only this run's failure and not one
    // left by an earlier run.
    int n = 0;
    for (const Route& route : routes)
        for (bool history : {false, true})
            for (Raise raise : {Raise::Abort, Raise::Rollback})
                for (int k : {3, 900}) {
                    const std::string what = std::string(route.name) + (history ? " history" : " update") + " " +
                                             raise_name(raise) + " at " + std::to_string(k);
                    // Earlier runs leave their tasks in [plan]. tasks_from starts at this run's
                    // first id, so it sees only the new ones.
                    const std::vector<int64_t> ids = supply_tasks(kTasks);
                    // The failing task is the k-th, counting from 0: k=3 makes the fourth task
                    // fail.
                    const std::string failing = std::to_string(ids[k]);
                    // An update failure is keyed on the task row being changed (OLD), a history
                    // failure on the row being inserted (NEW).
                    FailingTrigger trigger(app, history ? "INSERT ON [update_history]" : "UPDATE ON [plan]",
                                           (history ? "NEW.[ID]=" : "OLD.[ID]=") + failing, raise,
                                           "refused-" + std::to_string(++n));
                    std::string list = "[";
                    for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
                    list += "]";
                    testing::internal::CaptureStdout();
                    const int64_t r = route.dest == 2 ? transfer(app, worker, ids, "质检") : finish(worker, list);
                    const std::string console = testing::internal::GetCapturedStdout();

                    // A failed task update ends the request with -1; a failed history row does not
                    // change the answer.
                    EXPECT_EQ(r, history ? 0 : -1) << what;
                    const auto got = tasks_from(ids.front());
                    // Every one of the 1000 tasks must exist and none beyond them, so no row was
                    // lost or added.
                    ASSERT_EQ(got.size(), ids.size()) << what;
                    int wrong = 0;
                    for (int i = 0; i < kTasks; ++i) {
                        // With k=3 and an update failure, tasks 0 to 2 reach the destination,
                        // while tasks 3 to 999 stay in department 3 with no sentence.
                        const bool moved = history || i < k;
                        std::vector<std::string> sentences;
                        // When its history insert fails, the k-th task still moves but has no
                        // sentence.
                        if (moved && !(history && i == k)) sentences.push_back(route.sentence);
                        const auto& [stay, his] = got.at(ids[i]);
                        if (stay != (moved ? route.dest : 3) || his != sentences) {
                            // Only the first three mismatches are reported, to keep the output
                            // short; wrong still counts all of them.
                            if (++wrong <= 3)
                                ADD_FAILURE() << what << ": task " << i << " stays in " << stay << " with "
                                              << his.size() << " sentences";
                        }
                    }
                    EXPECT_EQ(wrong, 0) << what;
                    // The failure must be logged once, and on one line with the trigger's own
                    // message.
                    EXPECT_EQ(
                        lines_with(app.log_text(), {std::string(route.name) + " Exec Error: ", trigger.message()}), 1u)
                        << what;
                    if (route.dest == 0) {
                        // Finishing prints the update of each task it reaches, including the one
                        // whose update fails. k=900 therefore gives 901 lines, and a history
                        // failure gives all 1000.
                        EXPECT_EQ(lines_with(console, {finish_write}), history ? size_t{kTasks} : size_t(k) + 1)
                            << what;
                    }
                }
}

TEST_F(TaskTransfer, HistoryNewestFirst) {
    // Creation on 05-01 and the move on 05-03 bracket the hand-written row of 05-02, so sorting by
    // time must put it in the middle.
    app.clock().set_wall(local_at("2024-05-01 08:00:00"));
    const int64_t id = task(worker);
    app.clock().set_wall(local_at("2024-05-03 09:30:00"));
    ASSERT_EQ(transfer(app, buyer, {id}, "供应链"), 0);
    // A driver may hand date-times back in the "T" form.
    app.db().exec("insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)",
                  {id, std::string("2024-05-02T10:00:00.000"), std::string("x"), std::string("手工")});

    auto his = [&](const Caller& c, int64_t task_id) {
        return app.post("/ptark/gettarkhis", c.body("\"id\":" + std::to_string(task_id))).body;
    };
    // The "T" form comes back as "2024-05-02 10:00:00". The sentence names the task's departments,
    // from production to supply chain, while op_user is the buyer who moved it.
    EXPECT_EQ(his(worker, id),
              R"({"data":[{"op_user":"buyer","op_time":"2024-05-03 09:30:00","op_context":"任务从生产转到供应链"},)"
              R"({"op_user":"x","op_time":"2024-05-02 10:00:00","op_context":"手工"},)"
              R"({"op_user":"worker","op_time":"2024-05-01 08:00:00","op_context":"任务建立"}]})");
    // Both an unknown task and a session that does not match give a null data field.
    EXPECT_EQ(his(worker, 31337), R"({"data":null})");
    EXPECT_EQ(his(Caller{"worker", "bad"}, id), R"({"data":null})");
}

TEST_F(TaskTransfer, CurrentDepartmentAndPrePlanTransfer) {
    Caller boss = admin(app);
    const int64_t stocked = task(worker);
    const int64_t working = task(worker);
    ASSERT_EQ(finish(worker, "[" + std::to_string(stocked) + "]"), 0);
    auto where = [&](const Caller& c, int64_t id) {
        return app.post("/ptark/get_cur_did_from_task", c.body("\"id\":" + std::to_string(id))).body;
    };
    // A stocked task reports "入库" and a task in production reports "生产". Id 0, an unknown id and a
    // caller who is not an administrator all give an empty name.
    EXPECT_EQ(where(boss, stocked), R"({"d_name":"入库"})");
    EXPECT_EQ(where(boss, working), R"({"d_name":"生产"})");
    EXPECT_EQ(where(boss, 0), R"({"d_name":""})");
    EXPECT_EQ(where(boss, 999), R"({"d_name":""})");
    EXPECT_EQ(where(worker, working), R"({"d_name":""})");  // not an administrator

    // preTask_transfer answers 200 with an empty body for this request.
    auto reply = app.post("/ptark/preTask_transfer", worker.body("\"id\":[1]"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
}
