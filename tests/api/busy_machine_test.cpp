// A server on a machine whose every processor is taken by other programs, as a factory server often
// is (a compile, a backup, another service): a page is answered while a bulk request is under way,
// inside its transaction, and the bulk request itself goes on to its end. The server's threads run
// at the priority of those programs, so neither waits for them to stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "support/eventually.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// One processor-bound program a processor, each in a session of its own, for the test's life.
class BusyPrograms {
public:
    BusyPrograms() {
        for (unsigned i = 0; i < usable_cores(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setsid();
                ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyPrograms() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    }
    size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

std::string import_rows(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i)
        s += std::string(i ? "," : "") + R"({"product_id":"A","task_id":"I-)" + std::to_string(i) +
             R"(","total_num":"5","demand_date":"2024/06/01","rdm_id":"1","conveyer":"赵六","plan_state":"",)"
             R"("group_name":"一组"})";
    return s + "]";
}

}  // namespace

// The import is held inside one of its rows, holding the write turn in its transaction, while the
// other user's list page is asked for; let go, it answers and every row is there.
TEST(BusyMachine, PageIsAnsweredBesideBulkWorkAndBulkWorkEnds) {
    constexpr int kRows = 2000, kHeldAt = 300;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, go_on = false;
    int histories = 0;
    std::atomic<bool> armed{false};
    TestAppOptions options;
    options.before_statement = [&](std::string_view sql) {
        if (!armed || sql.rfind("insert into [update_history]", 0) != 0) return;
        std::unique_lock lk(mu);
        if (histories++ != kHeldAt) return;
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return go_on; });
    };
    BusyPrograms busy;
    ASSERT_EQ(busy.count(), usable_cores());
    ShanghaiZone zone;
    TestApp app(options);
    app.clock().set_wall(local_at("2024-05-06 09:15:00"));
    const Caller importer = member(app, "importer", 1, "生产");
    const Caller floor = member(app, "floor", 4, "交付");
    add_product(app, "A", "名A");
    for (int i = 0; i < 3; ++i) add_task(app, floor, R"({"product_id":"A","total_num":"1"})");
    const std::string page_body = floor.body("\"index\":1,\"count\":20");
    const HttpReply before = app.post("/ptark/gettark", page_body);
    ASSERT_EQ(before.status, 200);
    ASSERT_EQ(J(before.body)["total"].num(), 3);

    armed = true;
    HttpReply imported;
    std::thread bulk(
        [&] { imported = app.post("/ptark/importTark", importer.body("\"data\":" + import_rows(kRows))); });
    const bool was_held = eventually([&] {
        std::lock_guard lk(mu);
        return held;
    });
    const HttpReply beside = app.post("/ptark/gettark", page_body);
    {
        std::lock_guard lk(mu);
        go_on = true;
    }
    cv.notify_all();
    bulk.join();
    armed = false;
    ASSERT_TRUE(was_held);
    EXPECT_EQ(beside.status, 200);
    EXPECT_EQ(beside.body, before.body);
    EXPECT_EQ(imported.body, R"({"r":0,"err_text":""})");
    auto rows = app.db().query("select count(*) from [plan] where [task_id] like 'I-%'");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.i64(0), kRows);
}
