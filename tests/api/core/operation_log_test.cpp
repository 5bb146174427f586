// The operation log over HTTP: adding, listing with the user-name filter, deleting, the names in
// the log, and the export file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/sweeper.h"
#include "support/accounts.h"
#include "support/csv_rows.h"
#include "support/json_view.h"
#include "support/statements.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

struct OperationLog : ::testing::Test {
    TestApp app;
    Caller adm = admin(app);

    std::string export_path() const { return app.dir() + "/file/export_operation_log.csv"; }
    void entry(const std::string& user, const std::string& operation, const std::string& time) {
        app.db().exec("insert into [operation_log] ([username],[operation],[operation_time]) values (?,?,?)",
                      {user, operation, time});
    }
    // Three entries of three users, oldest first.
    void three_entries() {
        entry("o'neil", "登录", "2024-01-01 08:00:00");
        entry("bob", "修改任务, 数量 5", "2024-01-01 09:00:00");
        entry("carol", "删除产品", "2024-01-01 10:00:00");
    }
    JV list(const std::string& filter, int index = 1, int count = 10) {
        return J(app.post("/ptark/get_operation_log",
                          adm.body(R"("username":")" + filter + R"(","index":)" + std::to_string(index) +
                                   R"(,"count":)" + std::to_string(count)))
                     .body);
    }
    std::string export_with(const Caller& c, const std::string& filter) {
        return app.post("/ptark/export_operation_log", c.body(R"("username":")" + filter + "\"")).body;
    }
    size_t count_in_log(const std::string& text) {
        auto log = app.log_text();
        size_t n = 0;
        for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
};

TEST_F(OperationLog, AddStoresServerTimeAndCaller) {
    auto w = member(app, "worker");
    app.clock().advance(std::chrono::seconds(1));
    const std::string now = local_datetime(app.clock().now());
    auto r = app.post("/ptark/add_operation_log",
                      w.body(R"("operation":"导出任务","username":"admin","operation_time":"1999-01-01 00:00:00")"));
    EXPECT_EQ(r.body, R"({"r":0})");
    Caller stranger{"nobody", "x"};
    EXPECT_EQ(app.post("/ptark/add_operation_log", stranger.body(R"("operation":"x")")).body, R"({"r":-1})");

    auto rows = app.db().query("select [username],[operation],[operation_time] from [operation_log]");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), "worker");
    EXPECT_EQ(rows.text(1), "导出任务");
    EXPECT_EQ(rows.text(2), now);
    EXPECT_FALSE(rows.next());
    EXPECT_NE(app.log_text().find("[I] add_operation_log recv req begin"), std::string::npos);
}

// An entry longer than nvarchar(4000) is stored and listed whole. In the SQL Server dialect of the
// T-SQL check, its text is one a driver must not be handed as a legacy long type.
TEST_F(OperationLog, LongEntryIsStoredWhole) {
    auto w = member(app, "worker");
    std::string operation;
    for (int i = 0; i < 1700; ++i) operation += "修改任务";
    ASSERT_EQ(app.post("/ptark/add_operation_log", w.body(R"("operation":")" + operation + "\"")).body, R"({"r":0})");
    auto j = list("");
    ASSERT_EQ(j["data"].size(), 1u);
    EXPECT_EQ(j["data"][size_t{0}]["operation"].str(), operation);
}

TEST_F(OperationLog, AnOperationCutInsideAnEmojiIsStoredWithAReplacementCharacter) {
    // A browser's JSON.stringify of a text cut inside an emoji: the lone half becomes U+FFFD, the
    // rest of the body is read as sent.
    auto w = member(app, "worker");
    EXPECT_EQ(app.post("/ptark/add_operation_log", w.body(R"("operation":"备注\ud83d")")).body, R"({"r":0})");
    auto rows = app.db().query("select [username],[operation] from [operation_log]");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), "worker");
    EXPECT_EQ(rows.text(1), "备注\xEF\xBF\xBD");
    EXPECT_EQ(app.log_text().find("不在线"), std::string::npos);
}

TEST_F(OperationLog, ListFiltersNewestFirst) {
    three_entries();
    struct Case {
        std::string filter;
        int index, count;
        int64_t total;
        const char* users;
    };
    const Case cases[] = {
        {"", 1, 10, 3, "carol,bob,o'neil"},
        {"('o''neil','carol')", 1, 10, 2, "carol,o'neil"},
        {" ( 'bob' ) ", 1, 10, 1, "bob"},
        {"('nobody')", 1, 10, 0, ""},
        {"", 2, 2, 3, "o'neil"},
        {"", 3, 2, 3, ""},  // past the last row
    };
    for (const auto& c : cases) {
        auto j = list(c.filter, c.index, c.count);
        EXPECT_EQ(j["total"].num(), c.total) << c.filter;
        std::string users;
        for (size_t i = 0; i < j["data"].size(); ++i) users += (i ? "," : "") + j["data"][i]["username"].str();
        EXPECT_EQ(users, c.users) << c.filter;
    }
    EXPECT_EQ(list("('carol')")["data"].text(),
              R"([{"id":3,"username":"carol","operation":"删除产品","operation_time":"2024-01-01 10:00:00"}])");

    auto zero = list("", 0, 2);
    EXPECT_EQ(zero["total"].num(), 3);
    EXPECT_TRUE(zero["data"].is_null());
    EXPECT_NE(app.log_text().find("[E] get_operation_log Query err:"), std::string::npos);

    // A filter that is no list fails like a statement would, and names no value in the log.
    EXPECT_EQ(
        app.post("/ptark/get_operation_log", adm.body(R"("username":"bob') or ('1'='1","index":1,"count":10)")).body,
        R"({"data":null,"total":0})");
    EXPECT_NE(app.log_text().find("[E] get_operation_log query "), std::string::npos);

    auto plain = member(app, "worker");
    EXPECT_EQ(app.post("/ptark/get_operation_log", plain.body(R"("index":1,"count":10)")).body,
              R"({"data":null,"total":0})");
}

// One page statement binds every name twice: past 1,047 names SQL Server would refuse it (2,096
// values at most, see below). A longer filter answers exactly what the short list of the names
// present answers, a name repeated far apart counts once, and no statement binds more than 2,096.
TEST_F(OperationLog, LongFilterAnswersLikeTheShortOne) {
    std::string present = "(";
    for (int i : {2200, 0, 1800, 400, 2000, 200, 1600, 600, 1400, 800, 1200, 1000}) {
        entry("u" + std::to_string(i), "op" + std::to_string(i), "2024-01-01 08:00:00");
        present += (present.size() > 1 ? ",'u" : "'u") + std::to_string(i) + "'";
    }
    present += ")";
    entry("stranger", "x", "2024-01-01 09:00:00");
    std::string all = "(";
    for (int i = 0; i < 2500; ++i) all += "'u" + std::to_string(i) + "',";
    all += "'u0')";

    StatementWatch watch;
    const std::pair<int, int> pages[] = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 100}, {1, 0}, {0, 5}, {1, -1}};
    for (const auto& page : pages) {
        const int index = page.first, count = page.second;
        auto body = [&](const std::string& filter) {
            return app
                .post("/ptark/get_operation_log",
                      adm.body(R"("username":")" + filter + R"(","index":)" + std::to_string(index) + R"(,"count":)" +
                               std::to_string(count)))
                .body;
        };
        EXPECT_EQ(body(all), body(present)) << index << "," << count;
    }
    EXPECT_EQ(list(all, 1, 3)["total"].num(), 12);
    size_t most = 0;
    for (const auto& s : watch.seen()) most = std::max(most, s.params);
    EXPECT_GT(most, 1000u);  // the long filter did reach the database
    EXPECT_LE(most, 2096u);
}

// The export binds each name once, so past 2,096 names one statement would be refused too. The
// rows are more than one statement's worth of ids and their users alternate, so the file shows
// whether the rows of the chunks come out newest first across them, each once.
TEST_F(OperationLog, LongFilterExportsLikeTheShortOne) {
    const int users[] = {2200, 0, 1800, 400, 2000, 200, 1600, 600, 1400, 800, 1200, 1000};
    app.db().exec(
        "insert into [operation_log] ([username],[operation],[operation_time]) "
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < 2299) "
        "select 'u' || (i % 12 * 200), '操作 ' || i, '2024-01-01 08:00:00' from n");
    entry("stranger", "x", "2024-01-01 09:00:00");
    std::string present = "(";
    for (int i : users) present += (present.size() > 1 ? ",'u" : "'u") + std::to_string(i) + "'";
    present += ")";
    std::string all = "(";
    for (int i = 0; i < 2500; ++i) all += "'u" + std::to_string(i) + "',";
    all += "'u0')";

    ASSERT_EQ(export_with(adm, present), R"({"fileId":"export_operation_log.csv"})");
    const std::string expected = read_file(export_path());
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2301);
    const std::string newest = "u1400,2024-01-01 08:00:00,操作 2299\n";
    EXPECT_EQ(expected.substr(expected.find('\n') + 1, newest.size()), newest);

    StatementWatch watch;
    ASSERT_EQ(export_with(adm, all), R"({"fileId":"export_operation_log.csv"})");
    EXPECT_EQ(read_file(export_path()), expected);
    size_t most = 0;
    for (const auto& s : watch.seen()) most = std::max(most, s.params);
    EXPECT_GT(most, 1000u);
    EXPECT_LE(most, 2096u);
}

// SQL Server takes 2,100 parameters in one request, and the three of sp_prepexec, through which
// Microsoft's driver runs a prepared statement, are among them. The page statement binds each
// name twice and the two paging numbers: 1,047 names (2,096 values) are one page statement, 1,048
// go the long way, first reading the matching ids. Both answer the same.
TEST_F(OperationLog, PageStatementTakesAtMost1047Names) {
    for (int i = 0; i < 3; ++i) entry("u" + std::to_string(i * 500), "op", "2024-01-01 08:00:00");
    for (int n : {1047, 1048}) {
        std::string filter = "(";
        for (int i = 0; i < n; ++i) filter += (i ? ",'u" : "'u") + std::to_string(i) + "'";
        filter += ")";
        StatementWatch watch;
        auto j = list(filter, 1, 1);
        EXPECT_EQ(j["total"].num(), 3) << n;
        ASSERT_EQ(j["data"].size(), 1u) << n;
        EXPECT_EQ(j["data"][size_t{0}]["username"].str(), "u1000") << n;
        bool ids_first = false;
        for (const auto& s : watch.seen()) {
            EXPECT_LE(s.params, 2096u) << n << ": " << s.sql.substr(0, 80);
            ids_first |= s.sql.rfind("select [ID] from [operation_log] where [username] in (", 0) == 0;
        }
        EXPECT_EQ(ids_first, n > 1047) << n;
    }
}

TEST_F(OperationLog, DeleteOnlyByAdministrators) {
    three_entries();
    auto plain = member(app, "worker");
    auto del = [&](const Caller& c, int64_t id) {
        return app.post("/ptark/del_operation_log", c.body(R"("id":)" + std::to_string(id))).body;
    };
    EXPECT_EQ(del(plain, 2), R"({"r":-1})");
    EXPECT_EQ(list("")["total"].num(), 3);
    EXPECT_EQ(del(adm, 2), R"({"r":0})");
    EXPECT_EQ(del(adm, 99), R"({"r":0})");
    EXPECT_EQ(list("")["total"].num(), 2);
    EXPECT_TRUE(list("('bob')")["data"].is_null());
}

TEST_F(OperationLog, UserNamesInTheLog) {
    three_entries();
    entry("bob", "登出", "2024-01-01 11:00:00");
    auto j = J(app.post("/ptark/get_operation_log_user", "ignored").body);
    EXPECT_EQ(j.keys(), "r,data");
    EXPECT_EQ(j["r"].num(), 0);
    std::set<std::string> names;
    for (size_t i = 0; i < j["data"].size(); ++i) names.insert(j["data"][i].str());
    EXPECT_EQ(names, (std::set<std::string>{"o'neil", "bob", "carol"}));
    EXPECT_EQ(j["data"].size(), 3u);

    app.db().exec("drop table [operation_log]");
    EXPECT_EQ(app.post("/ptark/get_operation_log_user").body, R"({"r":-1,"data":null})");
    EXPECT_NE(app.log_text().find("[E] get_operation_log_user Query err:"), std::string::npos);
}

TEST_F(OperationLog, ExportFileContentAndRefusal) {
    three_entries();
    EXPECT_EQ(export_with(adm, ""), R"({"fileId":"export_operation_log.csv"})");
    const std::string header = std::string(kBom) + "用户名,操作时间,操作记录\n";
    EXPECT_EQ(read_file(export_path()), header +
                                            "carol,2024-01-01 10:00:00,删除产品\n"
                                            "bob,2024-01-01 09:00:00,\"修改任务, 数量 5\"\n"
                                            "o'neil,2024-01-01 08:00:00,登录\n");

    EXPECT_EQ(export_with(adm, "('bob','carol')"), R"({"fileId":"export_operation_log.csv"})");
    EXPECT_EQ(read_file(export_path()), header +
                                            "carol,2024-01-01 10:00:00,删除产品\n"
                                            "bob,2024-01-01 09:00:00,\"修改任务, 数量 5\"\n");

    auto plain = member(app, "worker");
    EXPECT_EQ(export_with(plain, ""), R"({"fileId":"export_operation_log.csv"})");
    EXPECT_EQ(read_file(export_path()), kBom);

    // The sweeper leaves the fixed name alone, however old.
    core::sweep_export_files(app.dir() + "/file", app.clock().now() + std::chrono::hours(48), *app.app().context().log);
    EXPECT_TRUE(fs::exists(export_path()));
    EXPECT_EQ(count_in_log("[I] export_operation_log recv req end, use time: "), 3u);
}

TEST_F(OperationLog, ExportQueryFailureAnswersNothing) {
    three_entries();
    ASSERT_EQ(export_with(adm, ""), R"({"fileId":"export_operation_log.csv"})");
    auto r = app.post("/ptark/export_operation_log", adm.body(R"("username":"bob")"));  // no list
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(read_file(export_path()), "");
    app.db().exec("drop table [operation_log]");
    EXPECT_EQ(export_with(adm, "").size(), 0u);
    EXPECT_EQ(count_in_log("[E] export_operation_log Query err:"), 2u);
    EXPECT_EQ(count_in_log("export_operation_log recv req begin"), 3u);
    EXPECT_EQ(count_in_log("export_operation_log recv req end"), 1u);

    // A statement that fails only on its last row, after well over a buffer of rows went out.
    app.db().exec(
        "create table [log_rows] ([ID] INTEGER PRIMARY KEY AUTOINCREMENT, [username] TEXT, "
        "[operation] TEXT, [operation_time] TEXT)");
    for (int i = 0; i < 300; ++i)
        app.db().exec("insert into [log_rows] ([username],[operation],[operation_time]) values ('bob',?,'t')",
                      {"操作记录" + std::to_string(i)});
    app.db().exec(
        "create view [operation_log] as select [ID],[username],[operation],case when [ID] > 1 then "
        "[operation_time] else json_extract('not json','$') end as [operation_time] from [log_rows]");
    EXPECT_EQ(export_with(adm, "").size(), 0u);
    EXPECT_EQ(read_file(export_path()), "");
}

TEST_F(OperationLog, ConcurrentExportsLeaveWholeFiles) {
    for (int i = 0; i < 400; ++i) entry(i % 2 ? "bob" : "carol", "操作 " + std::to_string(i), "2024-01-01 10:00:00");
    const std::vector<std::string> filters = {"", "('bob')", "('carol')"};
    std::set<std::string> whole;
    for (const auto& f : filters) {
        ASSERT_EQ(export_with(adm, f), R"({"fileId":"export_operation_log.csv"})");
        whole.insert(read_file(export_path()));
    }
    ASSERT_EQ(whole.size(), 3u);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            if (!whole.count(read_file(export_path()))) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k) export_with(adm, filters[(t + k) % 3]);
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(whole.count(read_file(export_path())));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(app.dir() + "/file")) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"export_operation_log.csv"});  // no temporary file left
}

}  // namespace
