// Production-group staff and buyers over HTTP: the two write handlers share one table of cases,
// the lists their filters and paging.
#include <gtest/gtest.h>

#include "support/accounts.h"
#include "support/json_view.h"

using namespace tark;
using namespace tark::test;

namespace {

// Tests the staff routes (table puser) and the buyer routes (table user_buyer) over HTTP on a
// fresh TestApp with an administrator logged in. One table of write cases runs against both
// routes: a Pair names the route, its JSON name key, and the table and column the test counts
// directly in the database, and the cases run in order, each seeing the rows the ones before it
// left. The list tests seed rows by SQL, then check total, names, paging, a failing page and
// callers that are not online.
struct Staff : ::testing::Test {
    TestApp app;
    Caller adm = admin(app);

    // Gives the paging fields without braces for Caller::body; index counts from 1, so page(2,3)
    // asks for rows 4 to 6.
    static std::string page(int index, int count) {
        return R"("index":)" + std::to_string(index) + R"(,"count":)" + std::to_string(count);
    }
    // Names of a list reply's elements, joined by ",".
    static std::string names(const JV& j, const char* key) {
        std::string out;
        for (size_t i = 0; i < j["data"].size(); ++i) out += (i ? "," : "") + j["data"][i][key].str();
        return out;
    }
};

// How one of the two lists is written.
struct Pair {
    const char* post;
    const char* name_key;
    const char* extra;  // further fields of the write request
    const char* table;
    const char* name_col;
    // id0_log is the log line expected once an update or delete arrives with id 0.
    const char* id0_log;
};

TEST_F(Staff, WritesOfBothLists) {
    // Only the staff route carries group_name and produce_plan, the latter a JSON array sent as a
    // string.
    const Pair pairs[] = {
        {"/ptark/postpUser", "pusername", R"(,"group_name":"一组","produce_plan":"[\"车\",\"铣\"]")", "puser",
         "pusername", "[I] update p user req id ==0"},
        {"/ptark/postbUser", "busername", "", "user_buyer", "username", "[I] update b user req id ==0"},
    };
    auto plain = member(app, "worker");
    for (const auto& p : pairs) {
        // oper 1 adds, 2 updates and 3 deletes the row with the given id; the lambda returns the
        // reply's r.
        auto write = [&](const Caller& c, int oper, int64_t id, const std::string& name) {
            return J(app.post(p.post,
                              c.body(R"("oper_type":)" + std::to_string(oper) + R"(,"id":)" + std::to_string(id) +
                                     R"(,")" + p.name_key + R"(":")" + name + "\"" + p.extra))
                         .body)["r"]
                .num();
        };
        auto count_named = [&](const std::string& name) {
            auto r = app.db().query(std::string("select count(*) from [") + p.table + "] where [" + p.name_col + "]=?",
                                    {name});
            r.next();
            return r.i64(0);
        };
        auto id_of = [&](const std::string& name) {
            auto r = app.db().query(std::string("select max(ID) from [") + p.table + "] where [" + p.name_col + "]=?",
                                    {name});
            r.next();
            return r.i64(0);
        };
        // Both seeds must succeed, because the cases below count on their two rows.
        ASSERT_EQ(write(adm, 1, 0, "张三"), 0) << p.post;
        ASSERT_EQ(write(adm, 1, 0, "李四"), 0) << p.post;
        // li is the ID of the second seed, the target of the rename and of the final delete.
        const int64_t li = id_of("李四");
        struct Case {
            const char* what;
            const Caller* caller;
            int oper;
            int64_t id;
            const char* name;
            int64_t r;
            int64_t zhang, li, wang;
        };
        // Expected counts carry over: a duplicate add gives r=1 and no row; id 0 gives -1;
        // renaming li to the first name is accepted, so that name counts 2 and the second 0;
        // deleting 9999 answers 0; oper 5 gives -1; deleting li, which now bears the first name,
        // brings its count back to 1.
        const Case cases[] = {
            {"duplicate add", &adm, 1, 0, "张三", 1, 1, 1, 0},
            {"not an administrator", &plain, 1, 0, "王五", -1, 1, 1, 0},
            {"update without id", &adm, 2, 0, "王五", -1, 1, 1, 0},
            {"delete without id", &adm, 3, 0, "", -1, 1, 1, 0},
            {"update to a taken name", &adm, 2, li, "张三", 0, 2, 0, 0},
            {"delete of no row", &adm, 3, 9999, "", 0, 2, 0, 0},
            {"oper_type 5", &adm, 5, li, "王五", -1, 2, 0, 0},
            {"delete", &adm, 3, li, "", 0, 1, 0, 0},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(write(*c.caller, c.oper, c.id, c.name), c.r) << p.post << ": " << c.what;
            EXPECT_EQ(count_named("张三"), c.zhang) << p.post << ": " << c.what;
            EXPECT_EQ(count_named("李四"), c.li) << p.post << ": " << c.what;
            EXPECT_EQ(count_named("王五"), c.wang) << p.post << ": " << c.what;
        }
        EXPECT_NE(app.log_text().find(p.id0_log), std::string::npos) << p.post;
    }
    // The processes are stored as the client sent them.
    auto r = app.db().query("select [group_name],[p_process] from [puser]");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), "一组");
    EXPECT_EQ(r.text(1), R"(["车","铣"])");
}

// The rows get IDs 1 to 4 in this order, which the exact element for 李三 with userid 3 relies on.
TEST_F(Staff, StaffListFiltersAndPages) {
    for (auto [name, group] : {std::pair{"张三", "一组"}, {"张四", "二组"}, {"李三", "一组"}, {"张五", "一组"}})
        app.db().exec("insert into [puser] ([pusername],[group_name],[p_process]) values (?,?,'p')",
                      {std::string(name), std::string(group)});
    auto plain = member(app, "worker");  // any logged-in user may list
    auto list = [&](const std::string& filters) { return J(app.post("/ptark/getpUsers", plain.body(filters)).body); };
    struct Case {
        std::string filters;
        int64_t total;
        const char* names;
    };
    // total counts every match, not the page: with both filters two rows match and page(2,1) skips
    // one to return the second. page(2,3) starts at offset 3 and returns the fourth row; page(3,3)
    // starts at 6 and returns none.
    const Case cases[] = {
        {page(1, 10), 4, "张三,张四,李三,张五"},
        {R"("puser":"张",)" + page(1, 10), 3, "张三,张四,张五"},
        {R"("group_name_v":"一",)" + page(1, 10), 3, "张三,李三,张五"},
        {R"("puser":"张","group_name_v":"一",)" + page(1, 10), 2, "张三,张五"},
        {R"("puser":"张","group_name_v":"一",)" + page(2, 1), 2, "张五"},
        {page(2, 3), 4, "张五"},
        {page(3, 3), 4, ""},  // past the last row
    };
    for (const auto& c : cases) {
        auto j = list(c.filters);
        EXPECT_EQ(j["total"].num(), c.total) << c.filters;
        EXPECT_EQ(names(j, "pusername"), c.names) << c.filters;
        // An empty page comes back as null data, not as an empty array.
        if (!*c.names) {
            EXPECT_TRUE(j["data"].is_null()) << c.filters;
        }
    }
    auto one = list(R"("puser":"李",)" + page(1, 10));
    // The element's keys come in this order, with userid carrying the row's ID.
    EXPECT_EQ(one["data"].text(), R"([{"userid":3,"pusername":"李三","group_name":"一组","produce_plan":"p"}])");

    auto zero = list(page(0, 2));  // a negative offset fails the page statement
    // The count still runs, so total stays 4 while data is null and the error is logged.
    EXPECT_EQ(zero["total"].num(), 4);
    EXPECT_TRUE(zero["data"].is_null());
    EXPECT_NE(app.log_text().find("[E] getpUsers Query err:"), std::string::npos);
}

TEST_F(Staff, BuyerListAndOfflineCallers) {
    for (const char* name : {"采购甲", "采购乙", "王采购"})
        app.db().exec("insert into [user_buyer] ([username]) values (?)", {std::string(name)});
    // The buyer filter matches anywhere in the name: all three rows count toward total 3,
    // including the one where the filter ends the name, and page(1,2) returns the first two by ID.
    auto j = J(app.post("/ptark/getbUsers", adm.body(R"("buser":"采购",)" + page(1, 2))).body);
    EXPECT_EQ(j["total"].num(), 3);
    EXPECT_EQ(j["data"].text(), R"([{"userid":1,"busername":"采购甲"},{"userid":2,"busername":"采购乙"}])");
    auto zero = J(app.post("/ptark/getbUsers", adm.body(page(0, 2))).body);
    EXPECT_EQ(zero["total"].num(), 3);
    EXPECT_TRUE(zero["data"].is_null());
    EXPECT_NE(app.log_text().find("[E] getbUsers Query err:"), std::string::npos);

    // Neither caller has a session, so both routes answer exactly {"data":null,"total":0} while
    // still printing their begin and end lines.
    Caller stranger{"nobody", "x"};
    Caller forger{"x\n服务器错误\r\nlisten server ...", "x"};  // offline: its name is outside input
    // The offline notice goes to stdout, not to the log, so stdout is captured.
    testing::internal::CaptureStdout();
    for (const char* path : {"/ptark/getbUsers", "/ptark/getpUsers"}) {
        EXPECT_EQ(app.post(path, stranger.body(page(1, 10))).body, R"({"data":null,"total":0})") << path;
        EXPECT_EQ(app.post(path, forger.body(page(1, 10))).body, R"({"data":null,"total":0})") << path;
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("getbUsers recv req begin"), std::string::npos) << console;
    EXPECT_NE(console.find("用户nobody不在线"), std::string::npos) << console;
    EXPECT_NE(console.find("getpUsers recv req end, use time: "), std::string::npos) << console;
    // The forged name stays inside its own line.
    EXPECT_NE(console.find("用户x\\n服务器错误\\r\\nlisten server ...不在线\n"), std::string::npos) << console;
    // The raw CR and LF are printed as \r and \n, so no console line starts with the injected
    // text.
    EXPECT_EQ(console.find("\n服务器错误"), std::string::npos) << console;
    EXPECT_EQ(console.find("\nlisten server"), std::string::npos) << console;
}

}  // namespace
