// The service shell: probe, route matching over HTTP, static routes on every port, start-up
// without settings, the log file, the worker lanes and stopping.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app.h"
#include "core/context.h"
#include "inspection/inspection_state.h"
#include "platform/http/http.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/failing_trigger.h"
#include "support/json_view.h"
#include "support/test_app.h"

using namespace tark::test;
namespace fs = std::filesystem;

namespace {

struct Foundation : ::testing::Test {
    static inline std::unique_ptr<TestApp> app;
    static void SetUpTestSuite() { app = std::make_unique<TestApp>(); }
    static void TearDownTestSuite() { app.reset(); }
    std::vector<uint16_t> ports() const { return {app->port(), app->file_port(), app->upload_port()}; }
};

TEST_F(Foundation, ProbeAnswersOnEveryPortToAnyMethod) {
    for (uint16_t p : ports()) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            auto r = http_request(p, method, "/test", method[0] == 'P' ? "{\"x\":1}" : "");
            EXPECT_EQ(r.status, 200) << p << method;
            EXPECT_EQ(r.body, "3");
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
    }
}

TEST_F(Foundation, UnknownPathsAndTrailingSlashAre404) {
    for (uint16_t p : ports()) {
        for (const char* path : {"/test/", "/nope", "/ptark/login/", "/ptark/", "/"}) {
            auto r = get(p, path);
            EXPECT_EQ(r.status, 404) << path;
            EXPECT_EQ(r.body, "404 page not found\n") << path;
        }
    }
}

TEST_F(Foundation, StaticRoutesAnswerOnEveryPort) {
    write_file(app->dir() + "/file/a.csv", "\xEF\xBB\xBFx,y\n");
    write_file(app->dir() + "/upload/p.txt", "program");
    for (uint16_t p : ports()) {
        auto f = get(p, "/file/a.csv");
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, "\xEF\xBB\xBFx,y\n");
        EXPECT_EQ(get(p, "/upload/p.txt").body, "program");
        for (const char* prefix : {"/file", "/upload"}) {
            auto r = get(p, prefix);
            EXPECT_EQ(r.status, 301) << prefix;
            EXPECT_EQ(r.header("Location"), std::string(prefix) + "/");
        }
        for (const char* bad :
             {"/file/../tark.db", "/file/%2e%2e/tark.db", "/file/..%2ftark.db", "/upload/%2e%2e%2flogs/tark.log"}) {
            auto r = get(p, bad);
            EXPECT_NE(r.status, 200) << bad;
            EXPECT_EQ(r.body.find("SQLite"), std::string::npos) << bad;
        }
    }
}

TEST_F(Foundation, ImportsAndUploadsTakeLargerBodiesThanOtherRoutes) {
    // 20 MiB announced: too much for a plain JSON route, welcome on the routes that take tables
    // and files (the server asks for the body, which is then never sent).
    auto ask = [&](const char* path) {
        return raw_reply_head(app->port(), std::string("POST ") + path +
                                               " HTTP/1.1\r\nHost: t\r\nContent-Length: 20971520\r\n"
                                               "Expect: 100-continue\r\n\r\n");
    };
    for (const char* path : {"/ptark/getUsers", "/ptark/login", "/ptark/postUser"})
        EXPECT_EQ(ask(path).rfind("HTTP/1.1 413", 0), 0u) << path;
    // Each refusal reaches the log, with the route's path and its limit.
    EXPECT_NE(
        app->log_text().find("[W] http: 413 for /ptark/login: a body of 20971520 bytes, over its limit of 16777216\n"),
        std::string::npos)
        << app->log_text();
    for (const char* path :
         {"/ptark/importTark", "/ptark/import_p", "/ptark/upload", "/ptark/upload_report_file", "/ptark/post_report"})
        EXPECT_EQ(ask(path).rfind("HTTP/1.1 100 Continue", 0), 0u) << path;
}

TEST_F(Foundation, LogFileIsWrittenUnderProgramDirectory) {
    auto text = app->log_text();
    EXPECT_NE(text.find("[I] connect success!"), std::string::npos) << text;
}

TEST(FoundationStartup, WithoutSettingsStartsAndEveryStatementFails) {
    TestApp bare(TestAppOptions{.with_settings = false});
    EXPECT_EQ(get(bare.port(), "/test").body, "3");
    // The driver "SQL Server" is not installed here: every database-backed route answers its failure.
    EXPECT_EQ(bare.post("/ptark/login", R"({"username":"a","password":"b"})").body,
              R"({"r":-1,"uuid":"","roleid":0,"url":"main.html","did":0})");
    EXPECT_EQ(bare.post("/ptark/get_operation_log_user").body, R"({"r":-1,"data":null})");
    EXPECT_NE(bare.log_text().find("[E] login::getUserInfo err:"), std::string::npos);
}

// What start-up tells of settings the embedded driver does not take, once each.
TEST(FoundationStartup, SettingsTheEmbeddedDriverDoesNotTakeAreTold) {
    const std::string dir = make_temp_dir("settings");
    fs::create_directories(dir + "/data");
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<std::string> said;  // a part of each problem, in order
    } cases[] = {
        {{{"driver", "SQLite3"}, {"database", "data/tark.db"}}, {}},
        {{{"driver", "SQLite"}, {"database", "data/tark.db"}},
         {"driver = SQLite names the ODBC driver of SQLite 2 (libsqliteodbc.so); the embedded default is driver = "
          "SQLite3"}},
        {{{"driver", "SQLite3"}, {"port", "1433"}, {"password", "pw-secret"}, {"database", "data/tark.db"}},
         {"port is set but means nothing with the SQLite3 driver: it is not used",
          "password is set but means nothing with the SQLite3 driver: it is not used"}},
        {{{"driver", "SQLite3"}, {"database", "dta/tark.db"}},
         {"database = " + dir + "/dta/tark.db: the folder " + dir +
          "/dta does not exist; it is made, and the database starts empty there"}},
        // For SQL Server the port is the server's.
        {{{"driver", "FreeTDS"}, {"server", "db1"}, {"port", "1433"}}, {}},
    };
    for (const auto& c : cases) {
        tark::Settings s;
        for (const auto& [k, v] : c.settings) s.set(k, v);
        const auto cfg = tark::db_config(s, dir);
        SCOPED_TRACE(c.said.empty() ? "none" : c.said[0]);
        ASSERT_EQ(cfg.problems.size(), c.said.size());
        for (size_t i = 0; i < c.said.size(); ++i) {
            EXPECT_EQ(cfg.problems[i], c.said[i]);
            EXPECT_EQ(cfg.problems[i].find("pw-secret"), std::string::npos);
        }
    }

    // The server says it once at start, makes the folder and serves.
    TestApp app(TestAppOptions{.database = dir + "/new/tark.db"});
    EXPECT_EQ(tark::test::lines_with(app.log_text(), {"[E] settings: database = ", "/new does not exist"}), 1u);
    EXPECT_TRUE(fs::is_directory(dir + "/new"));
    EXPECT_EQ(J(app.post("/ptark/get_operation_log_user").body)["r"].num(), 0);
    fs::remove_all(dir);
}

}  // namespace

namespace {

// The calling thread, and the server threads it starts, on two processors (when the machine has
// them), as the smallest machine the service runs on: the lanes are sized from what it may use.
class TwoProcessors {
public:
    TwoProcessors() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
            if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &two), ++n;
        sched_setaffinity(0, sizeof two, &two);
    }
    ~TwoProcessors() { sched_setaffinity(0, sizeof before_, &before_); }

private:
    cpu_set_t before_;
};

// A route of the test's own that runs until the test lets it go, counting those under way.
struct HeldRoute {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool released = false;

    void add(TestApp& app, const char* path, tark::http::Exec exec) {
        app.app().router().add(
            path,
            [this](const tark::http::Request&, tark::http::Response& res) {
                std::unique_lock lk(mu);
                ++started;
                cv.notify_all();
                cv.wait(lk, [&] { return released; });
                res.body = "held";
            },
            exec);
    }
    bool wait_started(int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return started >= n; });  // guard, not a rule
    }
    void release() {
        std::lock_guard lk(mu);
        released = true;
        cv.notify_all();
    }
};

// What other users do while bulk work is under way: a login, the menu, a list page and a single
// write, each answered as it is alone.
void others_are_served(TestApp& app, const Caller& who) {
    add_user_row(app, UserRow{.username = "newcomer"});
    const std::string menu = R"({"username":")" + who.user + R"(","uuid":")" + who.uuid + R"("})";
    const std::string page = who.body(R"("index":1,"count":20)");
    const std::string menu_alone = app.post("/ptark/getMenu", menu).body;
    const std::string page_alone = app.post("/ptark/gettark", page).body;
    std::atomic<int> answered{0};
    std::thread other([&] {
        login(app, "newcomer");
        EXPECT_EQ(app.post("/ptark/getMenu", menu).body, menu_alone);
        EXPECT_EQ(app.post("/ptark/gettark", page).body, page_alone);
        EXPECT_EQ(app.post("/ptark/add_operation_log", who.body(R"("operation":"x")")).body, R"({"r":0})");
        answered = 1;
    });
    other.join();
    EXPECT_EQ(answered, 1);
}

TEST(Lanes, BulkRequestsHoldingEveryBulkTurnLeaveOtherUsersServed) {
    TwoProcessors pinned;
    TestApp app;
    HeldRoute bulk;
    bulk.add(app, "/t/bulk", tark::http::Exec::Bulk);
    auto who = member(app, "other");
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int i = 0; i < 12; ++i) clients.emplace_back([&] { done += app.post("/t/bulk").body == "held"; });
    ASSERT_TRUE(bulk.wait_started(1));
    others_are_served(app, who);
    EXPECT_EQ(done, 0);  // the bulk requests are still held
    bulk.release();
    for (auto& c : clients) c.join();
    EXPECT_EQ(done, 12);
}

TEST(Lanes, ReportSubmissionsWaitingOnAFullPdfQueueLeaveOtherUsersServed) {
    TwoProcessors pinned;
    TestApp app;
    auto& queue = app.app().context().inspection->g_report_data;
    // The PDF loop is held and its queue full: every submission waits for room after its commit.
    app.app().context().inspection->stop();
    while (queue.try_push({})) {}
    auto inspector = member(app, "inspector");
    auto who = member(app, "other");
    const int submissions = 40;  // more than either lane has threads
    std::vector<std::thread> clients;
    std::atomic<int> stored{0};
    for (int i = 0; i < submissions; ++i)
        clients.emplace_back([&, i] {
            auto r = app.post("/ptark/post_report_s", inspector.body(R"("data":{"p_name_cn":"阀门","serial_sets":"S)" +
                                                                     std::to_string(i) + R"("})"));
            stored += r.body == R"({"r":0})";
        });
    auto committed = [&] {
        auto rows = app.db().query("select count(*) from [inspection_report]");
        return rows.next() ? rows.i64(0) : 0;
    };
    // Submissions have taken every thread of the bulk lane (eight at least) and wait.
    ASSERT_TRUE(eventually([&] { return committed() >= 8; }));
    others_are_served(app, who);
    EXPECT_EQ(stored, 0);
    // Room again: every submission is stored and answered.
    EXPECT_TRUE(eventually([&] {
        while (queue.try_pop()) {}
        return stored == submissions;
    }));
    for (auto& c : clients) c.join();
    EXPECT_EQ(committed(), submissions);
}

TEST(Stopping, ARequestRunningWhenTheServiceStopsGetsItsWholeReply) {
    TestApp app;
    HeldRoute held;
    held.add(app, "/t/hold", tark::http::Exec::Worker);
    HttpReply reply;
    std::thread client([&] { reply = app.post("/t/hold"); });
    ASSERT_TRUE(held.wait_started(1));
    int rc = -1;
    std::thread stopper([&] {
        app.app().terminate();
        rc = app.app().wait();
    });
    // The listeners close at once; the running request goes on.
    auto refused = [&] {
        try {
            get(app.port(), "/test");
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    };
    EXPECT_TRUE(eventually(refused));
    held.release();
    client.join();
    stopper.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "held");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(app.log_text().find("[I] stopped"), std::string::npos);
}

}  // namespace
