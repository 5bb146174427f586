// Which statements each route of the service core prints on the console before it runs them, and
// which it runs unseen: one table, route by route, each row a request over HTTP with every
// statement the server must send for it, in order, marked shown or silent. The statements sent are
// what the pool's observer saw; the shown ones are the console lines that are statements.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/accounts.h"
#include "support/json_view.h"
#include "support/statements.h"

using namespace tark;
using namespace tark::test;

namespace {

// Replays a table of HTTP requests against one TestApp. For each request it compares every
// statement the pool's observer records through a StatementWatch with the row's list, in order,
// and compares the console lines equal to one of those statements with the shown subset. Rows run
// in order and share the database: adds come before the updates and deletes aimed at the row they
// made, whose ID each row's body function reads at request time. Seed rows for the login and log
// routes go straight through db() before the table runs.
struct Stmt {
    std::string sql;
    bool shown;
};

// body is a function so a row can read IDs left by the rows before it.
struct Route {
    const char* what;
    const char* path;
    std::function<std::string()> body;
    std::vector<Stmt> run;  // in the order they run
};

// Splits on newline; a final newline leaves no empty last element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "(?,?,?)" with n marks.
std::string marks(size_t n) {
    std::string out = "(";
    for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out + ")";
}

// "('u0','u1',...)": a user-name filter of n names.
std::string name_filter(size_t n) {
    // name_filter(2) gives "('u0','u1')", which the routes receive as one username string.
    std::string out = "(";
    for (size_t i = 0; i < n; ++i) out += (i ? ",'u" : "'u") + std::to_string(i) + "'";
    return out + ")";
}

constexpr bool kShown = true;
constexpr bool kSilent = false;

// The single lookup that login and menu both send; it selects no ID or state column.
const char* const kUserByName =
    "select [username],[password],[role_name],[role_id],[department],[department_id] from [user] where [username]=?";
// Ends in a space so a where or order by clause can follow directly.
const char* const kEntryRows = "select [ID],[username],[operation],[operation_time] from [operation_log] ";

struct CoreStatementEcho : ::testing::Test {
    TestApp app;
    Caller adm = admin(app);
    Caller plain = member(app, "worker");

    // The largest ID, which is the row the preceding add route inserted.
    int64_t last_id(const char* table) {
        auto r = app.db().query(std::string("select max(ID) from [") + table + "]");
        r.next();
        return r.i64(0);
    }
    // Writes through db() before any watch exists, so it is not among a route's statements.
    void entry(const std::string& user) {
        app.db().exec("insert into [operation_log] ([username],[operation],[operation_time]) values (?,?,?)",
                      {user, "登录", "2024-01-01 08:00:00"});
    }
};

TEST_F(CoreStatementEcho, EachRoutePrintsTheStatementsItsRuleShows) {
    // A password kept from before hashing: the login replaces it by its hash, unseen.
    add_user_row(app, {.username = "legacy"});
    // The clear-text 'old' makes the second login row send the rehash update.
    app.db().exec("update [user] set [password]='old' where [username]='legacy'");
    // Only u1 and worker have entries; the long filter names u1 and not worker, so its chunked
    // lookup finds one ID.
    entry("u1");
    entry("worker");

    // rest is copied into the returned closure, which outlives this call; the caller's session is
    // added only when the body is built.
    auto as_adm = [&](std::string rest) { return [this, rest] { return adm.body(rest); }; };
    auto as_plain = [&](std::string rest) { return [this, rest] { return plain.body(rest); }; };
    // Appends the id of the latest row in table when called: on_last("operation_log", "") gives a
    // body holding just the id, and any other prefix gets a comma before it.
    auto on_last = [&](const char* table, std::string before) {
        return [this, table, before] {
            return adm.body(before + (before.empty() ? "" : ",") + R"("id":)" + std::to_string(last_id(table)));
        };
    };
    const std::string page = R"("index":1,"count":10)";
    // 2001 names, u0 to u2000: the log routes look them up in a chunk of 2000 marks and one of 1,
    // then read the rows by the IDs found; only u1 has an entry, so the last statement binds one
    // ID.
    const std::string long_filter = R"("username":")" + name_filter(2001) + "\"";

    // Name lookups, the user page, the log page and the log delete are silent; the other writes
    // and the staff and buyer pages are shown. A taken name ends a user add after its lookup, and
    // an update without a password leaves that column out.
    const Route routes[] = {
        {"login",
         "/ptark/login",
         [] { return std::string(R"({"username":"nobody","password":"x"})"); },
         {{kUserByName, kSilent}}},
        {"login of a password kept in the clear",
         "/ptark/login",
         [] { return std::string(R"({"username":"legacy","password":"old"})"); },
         {{kUserByName, kSilent}, {"update [user] set [password]=? where [username]=? and [password]=?", kSilent}}},
        {"menu",
         "/ptark/getMenu",
         [this] { return R"({"username":")" + plain.user + R"(","uuid":")" + plain.uuid + "\"}"; },
         {{kUserByName, kSilent}}},

        {"user add",
         "/ptark/postUser",
         as_adm(R"("oper_type":1,"username":"u1","password":"secret","role":"查询","department":"质检")"),
         {{"select [ID] from [user] where [username]=?", kSilent},
          {"insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
           "values (?,?,?,?,?,?,?)",
           kShown}}},
        {"user add of a taken name",
         "/ptark/postUser",
         as_adm(R"("oper_type":1,"username":"u1","role":"查询","department":"质检")"),
         {{"select [ID] from [user] where [username]=?", kSilent}}},
        {"user update with a password",
         "/ptark/postUser",
         on_last("user", R"("oper_type":2,"username":"u1","password":"new","role":"查询","department":"质检")"),
         {{"update [user] set [username]=?,[password]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,"
           "[state]=? where [ID]=?",
           kShown}}},
        {"user update keeping the password",
         "/ptark/postUser",
         on_last("user", R"("oper_type":2,"username":"u1","role":"查询","department":"质检")"),
         {{"update [user] set [username]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,[state]=? "
           "where [ID]=?",
           kShown}}},
        {"user delete",
         "/ptark/postUser",
         on_last("user", R"("oper_type":3)"),
         {{"delete from [user] where [ID]=?", kShown}}},
        {"user page",
         "/ptark/getUsers",
         as_adm(page),
         {{"select count(ID) from [user] where state='状态1'", kSilent},
          {"select [ID],[username],[role_name],[role_id],[department],[state] from [user] where state='状态1' "
           "order by ID asc limit ? offset ?",
           kSilent}}},
        {"user names", "/ptark/getUserNames", as_adm(""), {{"select [username] from [user] order by ID asc", kShown}}},

        {"staff add",
         "/ptark/postpUser",
         as_adm(R"("oper_type":1,"pusername":"张三","group_name":"一组")"),
         {{"select [ID] from [puser] where [pusername]=?", kSilent},
          {"insert into [puser] ([pusername],[group_name],[p_process]) values (?,?,?)", kShown}}},
        {"staff update",
         "/ptark/postpUser",
         on_last("puser", R"("oper_type":2,"pusername":"张三","group_name":"二组")"),
         {{"update [puser] set [pusername]=?,[group_name]=?,[p_process]=? where [ID]=?", kShown}}},
        {"staff page",
         "/ptark/getpUsers",
         as_plain(page + R"(,"puser":"张")"),
         {{"select count(ID) from [puser] where [pusername] like ? escape '\\'", kShown},
          {"select [ID],[pusername],[group_name],[p_process] from [puser] where [pusername] like ? escape '\\' "
           "order by ID asc limit ? offset ?",
           kShown}}},
        {"staff delete",
         "/ptark/postpUser",
         on_last("puser", R"("oper_type":3)"),
         {{"delete from [puser] where [ID]=?", kShown}}},
        {"buyer add",
         "/ptark/postbUser",
         as_adm(R"("oper_type":1,"busername":"李四")"),
         {{"select [ID] from [user_buyer] where [username]=?", kSilent},
          {"insert into [user_buyer] ([username]) values (?)", kShown}}},
        {"buyer update",
         "/ptark/postbUser",
         on_last("user_buyer", R"("oper_type":2,"busername":"李五")"),
         {{"update [user_buyer] set [username]=? where [ID]=?", kShown}}},
        {"buyer page",
         "/ptark/getbUsers",
         as_plain(page),
         {{"select count(ID) from [user_buyer]", kShown},
          {"select [ID],[username] from [user_buyer] order by ID asc limit ? offset ?", kShown}}},
        {"buyer delete",
         "/ptark/postbUser",
         on_last("user_buyer", R"("oper_type":3)"),
         {{"delete from [user_buyer] where [ID]=?", kShown}}},

        {"log entry added",
         "/ptark/add_operation_log",
         as_plain(R"("operation":"导出任务")"),
         {{"insert into [operation_log] ([username],[operation],[operation_time]) values (?,?,?)", kShown}}},
        {"log page",
         "/ptark/get_operation_log",
         as_adm(page + R"x(,"username":"('worker')")x"),
         {{"select coalesce(sum([n]),0) from [operation_log_count] where [username] in (?)", kSilent},
          {"select [ID],[username],[operation],[operation_time] from [operation_log] where [username] in (?) "
           "order by ID desc limit ? offset ?",
           kSilent}}},
        {"log page of a filter longer than a statement binds",
         "/ptark/get_operation_log",
         as_adm(page + "," + long_filter),
         {{"select [ID] from [operation_log] where [username] in " + marks(2000), kSilent},
          {"select [ID] from [operation_log] where [username] in " + marks(1), kSilent},
          {std::string(kEntryRows) + "where [ID] in (?) order by ID desc", kSilent}}},
        {"log user names",
         "/ptark/get_operation_log_user",
         [] { return std::string(); },
         {{"select distinct username from [operation_log] ", kShown}}},
        {"log export",
         "/ptark/export_operation_log",
         as_adm(R"("username":"")"),
         {{std::string(kEntryRows) + "order by ID desc", kShown}}},
        {"log export of a filter longer than a statement binds",
         "/ptark/export_operation_log",
         as_adm(long_filter),
         {{"select [ID] from [operation_log] where [username] in " + marks(2000), kSilent},
          {"select [ID] from [operation_log] where [username] in " + marks(1), kSilent},
          {std::string(kEntryRows) + "where [ID] in (?) order by ID desc", kShown}}},
        {"log entry deleted",
         "/ptark/del_operation_log",
         on_last("operation_log", ""),
         {{"delete from [operation_log] where [ID]=?", kSilent}}},
    };

    for (const auto& r : routes) {
        SCOPED_TRACE(r.what);
        // The body is built before the watch starts, so last_id's own query is not counted among
        // the route's statements.
        const std::string body = r.body();
        StatementWatch watch;
        // Capture opens after the watch and closes right after the reply, so the console holds
        // only this request's lines.
        testing::internal::CaptureStdout();
        const HttpReply reply = app.post(r.path, body);
        const std::string console = testing::internal::GetCapturedStdout();
        // A non-200 ends the loop, since later rows act on rows this one was meant to write.
        ASSERT_EQ(reply.status, 200);

        std::vector<std::string> sent, expected_sent, expected_shown;
        for (const auto& s : watch.seen()) sent.push_back(s.sql);
        for (const auto& s : r.run) {
            expected_sent.push_back(s.sql);
            if (s.shown) expected_shown.push_back(s.sql);
        }
        // Compares the whole list, so an extra, missing or reordered statement fails.
        EXPECT_EQ(sent, expected_sent);

        // The console lines that are statements this request sent, in their order.
        std::vector<std::string> shown;
        // A console line counts only if it equals one of this row's statements exactly; begin and
        // end notices are skipped, and the break keeps one line from counting twice.
        for (const auto& line : lines_of(console))
            for (const auto& s : r.run)
                if (line == s.sql) {
                    shown.push_back(line);
                    break;
                }
        EXPECT_EQ(shown, expected_shown) << console;
    }
}

}  // namespace
