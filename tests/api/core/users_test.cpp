// Users and menus over HTTP: the writes with their refusals, the lists, and the menu groups.
#include <gtest/gtest.h>

#include "core/passwords.h"
#include "support/accounts.h"
#include "support/json_view.h"

using namespace tark;
using namespace tark::test;

namespace {

// Each test gets its own TestApp and an administrator caller made on it; `adm` can use `app`
// because members are initialised in the order they are declared.
struct Users : ::testing::Test {
    TestApp app;
    Caller adm = admin(app);

    // The fields go inside the caller's body, and the reply's "r" comes back as a number: the
    // cases below expect 0 for a done write, 1 for a duplicate add and -1 for a refusal.
    int64_t post_user(const Caller& c, const std::string& rest) {
        return J(app.post("/ptark/postUser", c.body(rest)).body)["r"].num();
    }
    // Rows of `user` with that name, as "role_id/department/department_id/state" each.
    std::vector<std::string> rows_named(const std::string& name) {
        std::vector<std::string> out;
        // Ordered by ID, so when two rows share a name the older row comes first, which the
        // "update to a taken name" case relies on.
        auto r = app.db().query(
            "select [role_id],[department],[department_id],[state] from [user] where [username]=? order by ID", {name});
        while (r.next()) {
            std::string role = std::to_string(r.i32(0));
            std::string dept = r.text(1);
            std::string did = std::to_string(r.i32(2));
            out.push_back(role + "/" + dept + "/" + did + "/" + r.text(3));
        }
        return out;
    }
    std::string stored_password(int64_t id) {
        auto r = app.db().query("select [password] from [user] where [ID]=?", {id});
        // "<no row>" stands in when no user has that id, so a comparison with a stored hash fails
        // instead of matching.
        return r.next() ? r.text(0) : "<no row>";
    }
    int64_t id_of(const std::string& name) {
        auto r = app.db().query("select [ID] from [user] where [username]=?", {name});
        // Answers 0 when no user has that name.
        return r.next() ? r.i64(0) : 0;
    }
    // The fields are pasted together as raw text with no escaping, so every value must be free of
    // quotes and backslashes; the defaults are id 0, password "pw" and state 状态1.
    static std::string user_fields(const std::string& name, const std::string& role, const std::string& dept, int oper,
                                   int64_t id = 0, const std::string& pw = "pw", const std::string& state = "状态1") {
        return R"("id":)" + std::to_string(id) + R"(,"username":")" + name + R"(","password":")" + pw +
               R"(","role":")" + role + R"(","department":")" + dept + R"(","oper_type":)" + std::to_string(oper) +
               R"(,"state":")" + state + R"(")";
    }
};

TEST_F(Users, WritesAndTheirRefusals) {
    // The role and department names are turned into ids by the server: 审核员 in 质检 is stored as
    // role_id 3 and department_id 2.
    ASSERT_EQ(post_user(adm, user_fields("alice", "审核员", "质检", 1)), 0);
    ASSERT_EQ(rows_named("alice"), std::vector<std::string>{"3/质检/2/状态1"});
    const int64_t alice = id_of("alice");
    // bob is written straight into the table, not through postUser.
    add_user_row(app, {.username = "bob"});
    const int64_t bob = id_of("bob");
    // carol is a caller without the administrator role, for the refusal case.
    auto plain = member(app, "carol");

    struct Case {
        const char* what;
        const Caller* caller;
        std::string fields;
        int64_t r;
        const char* name;  // rows of this name afterwards
        std::vector<std::string> rows;
    };
    // The cases run in order and each one sees the rows the earlier ones left. "update to a taken
    // name" renames bob's row to alice, so two alice rows follow. "delete, department outside the
    // table" then removes bob's row by id, leaving one. The "update" case's role "管理员 " with a
    // trailing space is stored as role_id 2.
    const Case cases[] = {
        {"oper_type 0", &adm, user_fields("x", "x", "生产", 0), -1, "x", {}},
        {"duplicate add", &adm, user_fields("alice", "管理员", "生产", 1), 1, "alice", {"3/质检/2/状态1"}},
        {"add, department outside the table", &adm, user_fields("dave", "查询", "销售", 1), -1, "dave", {}},
        {"update, department outside the table",
         &adm,
         user_fields("alice", "查询", "销售", 2, alice),
         -1,
         "alice",
         {"3/质检/2/状态1"}},
        {"oper_type 0, department outside the table", &adm, user_fields("dave", "查询", "销售", 0), -1, "dave", {}},
        {"not an administrator", &plain, user_fields("erin", "管理员", "生产", 1), -1, "erin", {}},
        {"update",
         &adm,
         user_fields("alice", "管理员 ", "质量检验", 2, alice, "pw", "状态2"),
         0,
         "alice",
         {"2/质量检验/9/状态2"}},
        {"update to a taken name",
         &adm,
         user_fields("alice", "查询", "研发", 2, bob),
         0,
         "alice",
         {"2/质量检验/9/状态2", "4/研发/5/状态1"}},
        {"update without id",
         &adm,
         user_fields("alice", "管理员", "生产", 2, 0),
         -1,
         "alice",
         {"2/质量检验/9/状态2", "4/研发/5/状态1"}},
        {"delete without id",
         &adm,
         user_fields("alice", "", "", 3, 0),
         -1,
         "alice",
         {"2/质量检验/9/状态2", "4/研发/5/状态1"}},
        {"delete, department outside the table",
         &adm,
         user_fields("", "", "销售", 3, bob),
         0,
         "alice",
         {"2/质量检验/9/状态2"}},
        {"delete of no row", &adm, user_fields("", "", "生产", 3, 999), 0, "alice", {"2/质量检验/9/状态2"}},
        {"oper_type 7", &adm, user_fields("frank", "", "生产", 7), -1, "frank", {}},
    };
    // Both the reply code and the rows under the case's name are checked, so a refused write must
    // leave the table as it was.
    for (const auto& c : cases) {
        EXPECT_EQ(post_user(*c.caller, c.fields), c.r) << c.what;
        EXPECT_EQ(rows_named(c.name), c.rows) << c.what;
    }
    // The "update without id" case must be logged at info level with its id of 0.
    auto log = app.log_text();
    EXPECT_NE(log.find("[I] update userinfo req id ==0"), std::string::npos) << log;
}

TEST_F(Users, PasswordsAreHashedAndAnEmptyOneOnUpdateKeepsTheStoredOne) {
    // The server echoes the request and the insert statement to standard output; capturing it
    // shows the statement binds seven placeholders and the plain password is never printed.
    testing::internal::CaptureStdout();
    ASSERT_EQ(post_user(adm, user_fields("gina", "", "生产", 1, 0, "Secret-42")), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("postUser recv req begin"), std::string::npos);
    EXPECT_NE(console.find("values (?,?,?,?,?,?,?)"), std::string::npos) << console;
    EXPECT_EQ(console.find("Secret-42"), std::string::npos) << console;

    const int64_t id = id_of("gina");
    const std::string hash = stored_password(id);
    // The stored value is a hash that verifies against the password sent.
    EXPECT_TRUE(core::is_password_hash(hash)) << hash;
    EXPECT_TRUE(core::verify_password(hash, "Secret-42").ok);

    // An update with an empty password keeps the stored hash unchanged, while the role still
    // changes to 审核员, id 3.
    ASSERT_EQ(post_user(adm, user_fields("gina", "审核员", "生产", 2, id, "")), 0);
    EXPECT_EQ(stored_password(id), hash);
    EXPECT_EQ(rows_named("gina"), std::vector<std::string>{"3/生产/1/状态1"});
    // Logging in with the first password still works after that update.
    login(app, "gina", "Secret-42");

    // A non-empty password on update replaces the hash, so the old password no longer verifies.
    ASSERT_EQ(post_user(adm, user_fields("gina", "审核员", "生产", 2, id, "other")), 0);
    EXPECT_TRUE(core::verify_password(stored_password(id), "other").ok);
    EXPECT_FALSE(core::verify_password(stored_password(id), "Secret-42").ok);
}

TEST_F(Users, ListFiltersPagesAndHidesPasswords) {
    // With the administrator these make four users; andy's state is 状态2, so a list without a name
    // fragment counts three.
    add_user_row(app, {.username = "ann", .department = "质检", .department_id = 2});
    add_user_row(app, {.username = "andy", .state = "状态2"});
    add_user_row(app, {.username = "bob"});
    // `id` is a name fragment, `index` a page number from 1 and `count` the page size; the caller
    // defaults to the administrator.
    auto list = [&](const std::string& id, int index, int count, const Caller* c = nullptr) {
        return J(app.post("/ptark/getUsers", (c ? *c : adm)
                                                 .body(R"("id":")" + id + R"(","index":)" + std::to_string(index) +
                                                       R"(,"count":)" + std::to_string(count)))
                     .body);
    };
    // Usernames joined by commas, or an empty string when data is null.
    auto names = [](const JV& j) {
        std::string out;
        for (size_t i = 0; i < j["data"].size(); ++i) out += (i ? "," : "") + j["data"][i]["username"].str();
        return out;
    };
    struct Case {
        const char* id;
        int index, count;
        int64_t total;
        const char* names;
    };
    // Paging works as offset (index−1)×count: index 2 with count 2 skips admin and ann, leaving
    // bob, and index 3 starts past the last row. Total stays 3 either way.
    const Case cases[] = {
        {"", 1, 10, 3, "admin,ann,bob"},  // active users only
        {"an", 1, 10, 2, "ann,andy"},     // a name fragment searches every state
        {"", 2, 2, 3, "bob"},
        {"", 3, 2, 3, ""},  // past the last row
        {"zzz", 1, 10, 0, ""},
    };
    for (const auto& c : cases) {
        auto j = list(c.id, c.index, c.count);
        EXPECT_EQ(j["total"].num(), c.total) << c.id << c.index;
        EXPECT_EQ(names(j), c.names) << c.id << c.index;
        // With no rows to show, data is JSON null, not an empty array.
        if (!*c.names) {
            EXPECT_TRUE(j["data"].is_null());
        }
    }

    // ann's row is second; its password comes back empty and departmentid reads 0 although 2 was
    // stored.
    auto j = list("", 1, 10);
    EXPECT_EQ(
        j["data"][1].text(),
        R"({"userid":2,"username":"ann","password":"","rolename":"普通","roleid":2,"department":"质检","departmentid":0,"state":"状态1"})");
    for (size_t i = 0; i < j["data"].size(); ++i) {
        EXPECT_EQ(j["data"][i]["password"].str(), "");
        EXPECT_EQ(j["data"][i]["departmentid"].num(), 0);
    }

    // Index 0 gives an offset of (0−1)×2 = −2. The total is still 3 while data is null and the
    // error is logged.
    auto zero = list("", 0, 2);  // a negative offset fails the page statement
    EXPECT_EQ(zero["total"].num(), 3);
    EXPECT_TRUE(zero["data"].is_null());
    EXPECT_NE(app.log_text().find("[E] getUsers Query err:"), std::string::npos);

    auto plain = member(app, "carol");
    // A caller who is not an administrator gets null data and a total of 0.
    EXPECT_EQ(app.post("/ptark/getUsers", plain.body(R"("index":1,"count":10)")).body, R"({"data":null,"total":0})");
}

TEST_F(Users, UserNamesOfEveryState) {
    // getUserNames ignores the state: an empty state and 状态2 are listed beside the administrator,
    // and each entry's value and label are both the name.
    add_user_row(app, {.username = "andy", .state = "状态2"});
    add_user_row(app, {.username = "bob", .state = ""});
    auto j = J(app.post("/ptark/getUserNames", adm.body()).body);
    ASSERT_EQ(j["names"].size(), 3u);
    const char* want[] = {"admin", "andy", "bob"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(j["names"][i]["value"].str(), want[i]);
        EXPECT_EQ(j["names"][i]["label"].str(), want[i]);
    }
    auto plain = member(app, "carol");
    // A caller who is not an administrator gets null names.
    EXPECT_EQ(app.post("/ptark/getUserNames", plain.body()).body, R"({"names":null})");
}

// The menu groups depend on the department and the role together: an administrator of 生产 gets four
// groups, one of 质检 only 生产计划管理, and one of 质量检验 three groups in another order.
TEST_F(Users, MenuGroupsByDepartmentAndRole) {
    struct Case {
        const char* user;
        const char* role;
        int role_id;
        const char* dept;
        int did;
        const char* titles;
    };
    const Case cases[] = {
        {"p_admin", "管理员", 1, "生产", 1, "生产计划管理,用户管理,基础数据管理,日志管理"},
        {"p_user", "普通", 2, "生产", 1, "生产计划管理"},
        {"q_admin", "管理员", 1, "质检", 2, "生产计划管理"},
        {"qi_auditor", "审核员", 3, "质量检验", 9, "质量检测管理"},
        {"qi_admin", "管理员", 1, "质量检验", 9, "质量检测管理,基础数据管理,用户管理"},
    };
    for (const auto& c : cases) {
        add_user_row(app, {.username = c.user,
                           .role_name = c.role,
                           .role_id = c.role_id,
                           .department = c.dept,
                           .department_id = c.did});
        // The login's user and uuid are posted as they are, not through body().
        auto who = login(app, c.user);
        auto j =
            J(app.post("/ptark/getMenu", R"({"username":")" + who.user + R"(","uuid":")" + who.uuid + R"("})").body);
        std::string titles;
        for (size_t i = 0; i < j["data"].size(); ++i) titles += (i ? "," : "") + j["data"][i]["title"].str();
        EXPECT_EQ(titles, c.titles) << c.user;
        // The keys of the first group and of its first item are checked in order.
        EXPECT_EQ(j["data"][size_t{0}].keys(), "title,classname,svg,index,key,items");
        EXPECT_EQ(j["data"][size_t{0}]["items"][size_t{0}].keys(), "title,index,key");
    }
    auto log = app.log_text();
    EXPECT_NE(log.find("[I] getMenu recv req begin"), std::string::npos);
    EXPECT_NE(log.find("[I] getMenu recv req end, use time: "), std::string::npos);
}

TEST_F(Users, MenuRefusesAStaleSession) {
    auto first = member(app, "w");
    // After seven seconds w logs in again, and the first uuid is refused from then on.
    app.clock().advance(std::chrono::seconds(7));
    auto second = login(app, "w");
    auto menu = [&](const Caller& c) {
        return app.post("/ptark/getMenu", R"({"username":")" + c.user + R"(","uuid":")" + c.uuid + R"("})").body;
    };
    EXPECT_EQ(menu(first), R"({"data":null})");
    EXPECT_EQ(J(menu(second))["data"].size(), 1u);
    // A body that is not JSON gets the same null data as a stale session.
    EXPECT_EQ(app.post("/ptark/getMenu", "not json").body, R"({"data":null})");
}

}  // namespace
