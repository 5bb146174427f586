#include "core/users.h"

#include <array>
#include <utility>

#include "core/list_page.h"
#include "core/passwords.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/json/record.h"
#include "platform/log.h"

namespace tark::core {

int32_t role_id_of(std::string_view role) {
    if (role == "管理员") return 1;
    if (role == "审核员") return 3;
    if (role == "查询") return 4;
    return 2;
}

std::optional<int32_t> department_id_of(std::string_view department) {
    static constexpr std::array<std::pair<std::string_view, int32_t>, 9> kDepartments{{
        {"生产", 1},
        {"质检", 2},
        {"供应链", 3},
        {"交付", 4},
        {"研发", 5},
        {"保温瓶", 6},
        {"技术", 7},
        {"生产订单", 8},
        {"质量检验", 9},
    }};
    for (const auto& [name, id] : kDepartments)
        if (name == department) return id;
    return std::nullopt;
}

namespace {

constexpr const char* kFindName = "select [ID] from [user] where [username]=?";
constexpr const char* kInsertUser =
    "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
    "values (?,?,?,?,?,?,?)";
constexpr const char* kUpdateKeepingPassword =
    "update [user] set [username]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,[state]=? "
    "where [ID]=?";
constexpr const char* kUpdateUser =
    "update [user] set [username]=?,[password]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,"
    "[state]=? where [ID]=?";
constexpr const char* kDeleteUser = "delete from [user] where [ID]=?";
// The password column is never read: neither a password nor its hash leaves the server.
constexpr const char* kListCols = "[ID],[username],[role_name],[role_id],[department],[state]";
constexpr const char* kUserNames = "select [username] from [user] order by ID asc";

// -1 failed, 0 done, 1 the name is taken.
int32_t write_user(Context& ctx, const PostUserReq& q) {
    if ((q.oper_type == 2 || q.oper_type == 3) && q.id == 0) {
        ctx.log->info("update userinfo req id ==0");
        return -1;
    }
    if (q.oper_type == 1) {
        try {
            auto rows = ctx.db->query(kFindName, {q.username});
            if (rows.next()) return 1;
        } catch (const db::Error& e) {
            ctx.log->error(std::string("postUser get user cnt err:") + e.what());
            return -1;
        }
    }

    const int32_t role_id = role_id_of(q.role);
    int32_t department_id = 0;
    if (auto d = department_id_of(q.department))
        department_id = *d;
    else if (q.oper_type != 3)
        return -1;  // nothing is written for a department nobody knows

    const char* sql = nullptr;
    db::Params params;
    try {
        switch (q.oper_type) {
            case 1:
                sql = kInsertUser;
                params = {q.username, hash_password(q.password), q.role, role_id, q.department, department_id, q.state};
                break;
            case 2:
                // An edit form posts the listed record back with the password empty: that keeps the
                // stored one.
                if (q.password.empty()) {
                    sql = kUpdateKeepingPassword;
                    params = {q.username, q.role, role_id, q.department, department_id, q.state, q.id};
                } else {
                    sql = kUpdateUser;
                    params = {
                        q.username, hash_password(q.password), q.role, role_id, q.department, department_id, q.state,
                        q.id};
                }
                break;
            case 3:
                sql = kDeleteUser;
                params = {q.id};
                break;
            default:
                return -1;
        }
    } catch (const std::exception& e) {  // hashing ran out of memory
        ctx.log->info(std::string("postUser Exec Error: ") + e.what());
        return -1;
    }

    console(sql);  // placeholders only: no value, and so no password, reaches the console
    try {
        ctx.db->exec(sql, params);
    } catch (const db::Error& e) {
        ctx.log->info(std::string("postUser Exec Error: ") + e.what());
        return -1;
    }
    return 0;
}

void list_users(const Context& ctx, const getUsersReq& q, GetUsersResp& resp) {
    ListQuery lq("getUsers", "[user]", kListCols, q.index, q.count, true);
    // A name fragment searches every state; without one only the active users are listed.
    if (!q.id.empty()) add_contains(lq.where, "[username]", q.id);
    // The active state, a fixed text. SQL Server reads a literal without N in the database's
    // code page, where Chinese becomes '?'; SQLite knows no N prefix.
    else
        lq.where.add(ctx.db->dialect().kind() == db::Kind::SqlServer ? "state=N'状态1'" : "state='状态1'");
    read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, useInfo& u) {
        u.Userid = r.i32(0);
        u.Username = r.text(1);
        u.RoleName = r.text(2);
        u.RoleId = r.i32(3);
        u.Department = r.text(4);
        u.State = r.text(5);
    });
}

// Every user's name as both value and label; the rows read before a failure stay.
std::vector<usernams> user_names(const Context& ctx) {
    std::vector<usernams> names;
    console(kUserNames);
    query_rows(ctx, "getUserNames", kUserNames, {}, [&](db::Rows& rows) {
        std::string name = rows.text(0);
        names.push_back({name, name});
    });
    return names;
}

}  // namespace

void postUser(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "postUser", TraceTo::Console);
    auto q = json::decode<PostUserReq>(req.body);
    PostUserResp resp;
    resp.r = checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid) ? write_user(ctx, q) : -1;
    res.body = json::encode(resp);
}

void getUsers(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "getUsers", TraceTo::Console);
    auto q = json::decode<getUsersReq>(req.body);
    GetUsersResp resp;
    if (checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) list_users(ctx, q, resp);
    res.body = json::encode(resp);
}

void getUserNames(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "getUserNames", TraceTo::Console);
    auto q = json::decode<getUserNamesReq>(req.body);
    getUserNamesResp resp;
    if (checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) resp.names = user_names(ctx);
    res.body = json::encode(resp);
}

}  // namespace tark::core
