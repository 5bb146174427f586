// Task messages over HTTP: the task-message loop writing one copy per active production user for
// every task moved into production, the message pages newest first, and clearing them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/failing_trigger.h"
#include "support/tasks.h"
#include "tasks/tasks_state.h"

using namespace tark;
using namespace tark::test;

namespace {

struct Messages : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller p1;

    Messages() {
        app.clock().set_wall(local_at("2024-05-06 09:15:00"));
        p1 = member(app, "p1", 1, "生产");
        add_product(app, "P100", "轴承座");
    }

    int64_t messages() {
        auto rows = app.db().query("select count(*) from [message]");
        rows.next();
        return rows.i64(0);
    }
    // Waits for the loop to have written `n` rows; answers the count it saw last.
    int64_t await_messages(int64_t n) {
        int64_t seen = 0;
        eventually([&] { return (seen = messages()) >= n; });
        return seen;
    }
    // "user_name|data" of every message row in id order.
    std::vector<std::pair<std::string, std::string>> rows() {
        auto r = app.db().query("select [user_name],[data] from [message] order by [ID]");
        std::vector<std::pair<std::string, std::string>> out;
        while (r.next()) {
            std::string u = r.text(0);
            out.emplace_back(u, r.text(1));
        }
        return out;
    }
    void put(const std::string& user, const std::string& data) {
        app.db().exec("insert into [message] ([user_name],[data]) values (?,?)", {user, data});
    }
    HttpReply page(const Caller& c, int64_t page, int64_t size) {
        return app.post("/ptark/get_message",
                        c.body("\"page\":" + std::to_string(page) + ",\"pageSize\":" + std::to_string(size)));
    }
};

}  // namespace

TEST_F(Messages, TransferIntoProductionTellsEveryActiveProductionUser) {
    member(app, "p2", 1, "生产");
    member(app, "p3", 1, "生产");
    add_user_row(app, UserRow{.username = "resting", .state = "状态2"});
    Caller qc = member(app, "qc", 2, "质检");

    const int64_t stays_out = add_task(app, p1, R"({"product_id":"P100","total_num":"1","task_id":"OUT"})");
    const int64_t comes_in = add_task(app, qc, R"({"product_id":"P100","total_num":"1","task_id":"IN"})");
    // Moves elsewhere queue nothing: the first rows the loop writes are those of the task moved in.
    ASSERT_EQ(transfer(app, p1, {stays_out}, "质检"), 0);
    ASSERT_EQ(transfer(app, qc, {comes_in}, "生产"), 0);
    ASSERT_EQ(await_messages(3), 3);
    auto first = rows();
    const std::string stored = plan_state(app, comes_in).data;
    ASSERT_EQ(first.size(), 3u);
    const char* names[] = {"p1", "p2", "p3"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].first, names[i]);
        EXPECT_EQ(first[i].second, stored);  // the record as the transfer stored it
    }
    EXPECT_EQ(J(stored)["task_id"].str(), "IN");
    EXPECT_EQ(J(stored)["plan_state"].str(), "待分解");

    // Each move into production is told again.
    ASSERT_EQ(transfer(app, qc, {comes_in}, "生产"), 0);
    EXPECT_EQ(await_messages(6), 6);
}

// More tasks than the queue holds: the transfer waits for room while the loop drains, so its rows
// must be committed before it waits (the loop needs the write lock), and every task is told.
TEST_F(Messages, TransferOfMoreTasksThanTheQueueHoldsTellsThemAll) {
    const int64_t first = add_task(app, p1, R"({"product_id":"P100","total_num":"1","task_id":"T"})");
    {
        auto tx = app.db().begin();
        for (int i = 1; i <= 1000; ++i)
            tx.exec(
                "insert into [plan] ([data],[stay_department_id],[scan_flag]) select [data],2,2 from [plan] "
                "where [ID]=?",
                {first});
        tx.commit();
    }
    std::vector<int64_t> ids;
    for (int64_t id = first; id <= first + 1000; ++id) ids.push_back(id);
    ASSERT_EQ(transfer(app, p1, ids, "生产"), 0);
    EXPECT_EQ(await_messages(1001), 1001);
    auto moved = app.db().query("select count(*) from [plan] where [stay_department_id]=1");
    ASSERT_TRUE(moved.next());
    EXPECT_EQ(moved.i64(0), 1001);

    // Exactly the queue's room: the commit that fills it is the request's last.
    ids.pop_back();
    ASSERT_EQ(transfer(app, p1, ids, "质检"), 0);
    ASSERT_EQ(transfer(app, p1, ids, "生产"), 0);
    EXPECT_EQ(await_messages(2001), 2001);
}

// A record counts against the queue until its copies are written: with the loop held at its read
// of the users, the records it took not yet told, a transfer of one task more than the
// queue holds fills it to 1000 records, the first of them still the one the loop is handling, and
// waits for room (one record is left to put). Let go, every task is told exactly once.
TEST(MessageQueue, AtMostAThousandRecordsWaitAndATransferWaitsForRoom) {
    constexpr int kTasks = 1001;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, go_on = false;
    std::atomic<bool> armed{false};
    TestAppOptions options;
    options.before_statement = [&](std::string_view sql) {
        if (!armed || sql.rfind("select [username],[password],[role_name],[role_id],[department],[department_id],"
                                "[state] from [user]",
                                0) != 0)
            return;
        std::unique_lock lk(mu);
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return go_on; });
    };
    ShanghaiZone zone;
    TestApp app(options);
    app.clock().set_wall(local_at("2024-05-06 09:15:00"));
    const Caller p1 = member(app, "p1", 1, "生产");
    std::vector<int64_t> ids;
    {
        auto tx = app.db().begin();
        for (int i = 0; i < kTasks; ++i)
            tx.exec(
                "insert into [plan] ([data],[start_department_id],[stay_department_id],[scan_flag],[del_flag]) "
                "values (?,2,2,2,0)",
                {R"({"product_id":"P100","total_num":"1","task_id":"T-)" + std::to_string(i) + "\"}"});
        tx.commit();
        auto rows = app.db().query("select [ID] from [plan] order by [ID]");
        while (rows.next()) ids.push_back(rows.i64(0));
    }
    ASSERT_EQ(ids.size(), size_t{kTasks});
    auto& queue = app.app().context().tasks->ch_tark;
    armed = true;
    std::atomic<bool> answered{false};
    int64_t r = 1;
    std::thread transferer([&] {
        r = transfer(app, p1, ids, "生产");
        answered = true;
    });
    const bool was_held = eventually([&] {
        std::lock_guard lk(mu);
        return held;
    });
    const bool filled = eventually([&] { return queue.size() == queue.capacity(); });
    const bool waits = !answered;
    const auto first = queue.front_some(1);
    {
        std::lock_guard lk(mu);
        go_on = true;
    }
    cv.notify_all();
    transferer.join();
    armed = false;
    ASSERT_TRUE(was_held);
    ASSERT_TRUE(filled) << queue.size();
    EXPECT_EQ(queue.capacity(), 1000u);
    EXPECT_TRUE(waits);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(J(first[0])["task_id"].str(), "T-0");
    EXPECT_EQ(r, 0);

    // The queue empties only once the last record's copy is written.
    ASSERT_TRUE(eventually([&] { return queue.size() == 0; }));
    std::map<std::string, int> told;
    auto rows = app.db().query("select [user_name],[data] from [message]");
    while (rows.next()) {
        EXPECT_EQ(rows.text(0), "p1");
        ++told[J(rows.text(1))["task_id"].str()];
    }
    EXPECT_EQ(told.size(), size_t{kTasks});
    for (const auto& [task, n] : told) EXPECT_EQ(n, 1) << task;
}

// A failing statement part way through many copies, whether SQLite undoes the statement (ABORT) or
// the whole transaction it ran in (ROLLBACK). A failed copy loses that user's copy only: the loop
// goes on, logs the failure once and writes every other copy once. A transfer stopped by a failed
// task update hands the loop only the tasks moved before it, each once. The later position lies
// past the first transaction of the run; the earlier one inside it.
TEST_F(Messages, FailingStatementPartWayThroughManyCopies) {
    member(app, "p2", 1, "生产");
    Caller qc = member(app, "qc", 2, "质检");
    constexpr int kTasks = 400;  // two copies each
    int n = 0;
    // Tasks of quality control with task ids "<tag>-0", "<tag>-1", ...; answers their ids.
    auto tasks = [&](const std::string& tag, int count) {
        std::vector<int64_t> ids;
        for (int i = 0; i < count; ++i) {
            app.db().exec(
                "insert into [plan] ([data],[start_department_id],[stay_department_id],[scan_flag],"
                "[del_flag]) values (?,2,2,2,0)",
                {R"({"product_id":"P100","total_num":"1","task_id":")" + tag + "-" + std::to_string(i) + "\"}"});
            auto rows = app.db().query("select max([ID]) from [plan]");
            rows.next();
            ids.push_back(rows.i64(0));
        }
        return ids;
    };
    for (bool copy : {true, false})
        for (Raise raise : {Raise::Abort, Raise::Rollback})
            for (int k : {3, 350}) {
                const std::string what =
                    std::string(copy ? "copy " : "task update ") + raise_name(raise) + " at " + std::to_string(k);
                const std::string tag = "T" + std::to_string(++n);
                app.db().exec("delete from [message]");
                const std::vector<int64_t> ids = tasks(tag, kTasks);
                const std::string failing_task = tag + "-" + std::to_string(k);
                {
                    FailingTrigger trigger(
                        app, copy ? "INSERT ON [message]" : "UPDATE ON [plan]",
                        copy ? "NEW.[user_name]='p2' AND NEW.[data] LIKE '%\"task_id\":\"" + failing_task + "\"%'"
                             : "OLD.[ID]=" + std::to_string(ids[k]),
                        raise, "refused-" + std::to_string(n));
                    EXPECT_EQ(transfer(app, qc, ids, "生产"), copy ? 0 : -1) << what;
                    // The loop takes the records in order: once a later transfer is told, this one is.
                    const std::vector<int64_t> sentinel = tasks("S" + std::to_string(n), 1);
                    ASSERT_EQ(transfer(app, qc, sentinel, "生产"), 0) << what;
                    ASSERT_TRUE(eventually([&] {
                        auto rows = app.db().query("select count(*) from [message] where [data] like ?",
                                                   {"%\"task_id\":\"S" + std::to_string(n) + "-0\"%"});
                        rows.next();
                        return rows.i64(0) == 2;
                    })) << what;
                    const char* logged = copy ? "INSERT INTO [message] err:" : "task_transfer Exec Error: ";
                    EXPECT_EQ(lines_with(app.log_text(), {logged, trigger.message()}), 1u) << what;
                }
                std::map<std::string, int> copies;  // "user/task id" -> rows
                for (const auto& [user, data] : rows()) ++copies[user + "/" + J(data)["task_id"].str()];
                std::map<std::string, int> expected;
                for (int i = 0; i < kTasks; ++i)
                    for (const char* user : {"p1", "p2"}) {
                        const std::string task = tag + "-" + std::to_string(i);
                        if (copy ? !(task == failing_task && user == std::string("p2")) : i < k)
                            expected[std::string(user) + "/" + task] = 1;
                    }
                for (const char* user : {"p1", "p2"}) expected[std::string(user) + "/S" + std::to_string(n) + "-0"] = 1;
                EXPECT_EQ(copies, expected) << what;
            }
}

TEST_F(Messages, PagesNewestFirst) {
    Caller other = member(app, "p2", 1, "生产");
    for (int n = 1; n <= 25; ++n) {
        put("p1", "{\"id\":" + std::to_string(n) +
                      R"(,"demand_date":"2024/06/30","plan_finished_date":"2024/07/01","promise_date":"2024/05/01"})");
        if (n % 5 == 0) put("p2", R"({"id":1000})");
    }
    auto ids = [](const std::string& body) {
        JV d = J(body)["data"];
        std::string out;
        for (size_t i = 0; i < d.size(); ++i) out += (i ? "," : "") + std::to_string(d[i]["id"].num());
        return out;
    };

    JV second = J(page(p1, 2, 10).body);
    EXPECT_EQ(ids(page(p1, 2, 10).body), "15,14,13,12,11,10,9,8,7,6");
    EXPECT_EQ(second["total"].num(), 25);
    EXPECT_EQ(second["pagecnt"].num(), 0);
    EXPECT_EQ(second["data"][size_t{0}]["demand_date"].str(), "24/06/30");
    EXPECT_EQ(second["data"][size_t{0}]["plan_finished_date"].str(), "2024/07/01");
    EXPECT_EQ(second["data"][size_t{0}]["promise_date"].str(), "2024/05/01");
    EXPECT_EQ(ids(page(p1, 3, 10).body), "5,4,3,2,1");
    EXPECT_EQ(page(p1, 4, 10).body.substr(0, 32), R"({"data":null,"total":25,"pagecnt)");
    EXPECT_EQ(ids(page(other, 1, 10).body), "1000,1000,1000,1000,1000");

    // A stored text that is no record is left out; the total still counts it.
    put("p2", "not a record");
    JV mixed = J(page(other, 1, 10).body);
    EXPECT_EQ(mixed["data"].size(), 5u);
    EXPECT_EQ(mixed["total"].num(), 6);
    EXPECT_NE(app.log_text().find("get_message json.Unmarshal Error"), std::string::npos);

    const std::string none = R"({"data":[],"total":0,"pagecnt":0})";
    EXPECT_EQ(page(member(app, "p3", 1, "生产"), 1, 10).body, none);
    EXPECT_EQ(page(Caller{"p1", "bad"}, 1, 10).body, none);
    EXPECT_NE(app.log_text().find("用户 p1 不在线"), std::string::npos);
    EXPECT_NE(app.log_text().find("get_message recv req end, use time:"), std::string::npos);
}

TEST_F(Messages, MarkingClearsOnlyTheCallersMessages) {
    Caller other = member(app, "p2", 1, "生产");
    put("p1", R"({"id":1})");
    put("p1", R"({"id":2})");
    put("p2", R"({"id":3})");

    auto mark = [&](const Caller& c) {
        return app.post("/ptark/message_mark", c.body("\"page\":1,\"pageSize\":1")).body;
    };
    EXPECT_EQ(mark(Caller{"p1", "bad"}), R"({"r":-1})");
    EXPECT_EQ(messages(), 3);
    EXPECT_NE(app.log_text().find("用户p1不在线"), std::string::npos);

    EXPECT_EQ(mark(p1), R"({"r":0})");
    EXPECT_EQ(page(p1, 1, 10).body, R"({"data":[],"total":0,"pagecnt":0})");
    EXPECT_EQ(J(page(other, 1, 10).body)["total"].num(), 1);
    EXPECT_EQ(mark(p1), R"({"r":0})");  // nothing left to clear

    app.db().exec("drop table [message]");
    EXPECT_EQ(mark(other), R"({"r":-1})");
    EXPECT_EQ(page(other, 1, 10).body, R"({"data":[],"total":0,"pagecnt":0})");
    EXPECT_NE(app.log_text().find("get_message Query err: "), std::string::npos);
}
