/*
 * Test helpers that create users straight in the database and then log them in through the real
 * login route, so each Caller carries the uuid the server handed out. add_user_row stores the row
 * with the hashed password, login posts the credentials and reads "r" and "uuid" from the JSON
 * reply, and admin and member chain the two. Caller::body puts the caller's identity in front of
 * every request body.
 */
#include "support/accounts.h"

#include <gtest/gtest.h>

#include "core/passwords.h"
#include "platform/json/json.h"

namespace tark::test {

// For user "admin", uuid "u1" and rest "\"a\":1" the result is
// {"opuser":"admin","opuser_uuid":"u1","a":1}; an empty rest leaves only the two identity fields.
std::string Caller::body(const std::string& rest) const {
    std::string out = "{";
    json::append_quoted(out += "\"opuser\":", user);
    json::append_quoted(out += ",\"opuser_uuid\":", uuid);
    if (!rest.empty()) out += "," + rest;
    return out + "}";
}

int64_t add_user_row(TestApp& app, const UserRow& u) {
    app.db().exec(
        "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
        "values (?,?,?,?,?,?,?)",
        {u.username, core::hash_password(u.password), u.role_name, int32_t(u.role_id), u.department,
         int32_t(u.department_id), u.state});
    // The new ID is read back as max([ID]), which is the inserted row only while nothing else
    // inserts into [user] between these two statements.
    auto rows = app.db().query("select max([ID]) from [user]");
    rows.next();
    return rows.i64(0);
}

Caller login(TestApp& app, const std::string& user, const std::string& password) {
    std::string body = "{";
    json::append_quoted(body += "\"username\":", user);
    json::append_quoted(body += ",\"password\":", password);
    body += "}";
    auto r = app.post("/ptark/login", body);
    auto doc = json::Document::parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    // The uuid stays empty when the reply does not parse or has no "uuid" key, and a Caller is
    // still returned.
    Caller c{user, ""};
    if (!doc) return c;
    auto root = doc->root();
    for (size_t i = 0; i < root.size(); ++i) {
        if (root.key_at(i) == "r") {
            EXPECT_EQ(root.value_at(i).as_int(), 0) << "login " << user << ": " << r.body;
        }
        if (root.key_at(i) == "uuid") c.uuid = std::string(root.value_at(i).as_string());
    }
    return c;
}

Caller admin(TestApp& app) {
    // The password is left at its default "pw", which is also login's default.
    add_user_row(app, UserRow{.username = "admin", .role_name = "管理员", .role_id = 1});
    return login(app, "admin");
}

Caller member(TestApp& app, const std::string& name, int department_id, const std::string& department) {
    add_user_row(app, UserRow{.username = name, .department = department, .department_id = department_id});
    return login(app, name);
}

}  // namespace tark::test
