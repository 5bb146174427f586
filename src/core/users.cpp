#include "core/users.h"

#include <array>
#include <utility>

#include "core/handler.h"
#include "core/list_page.h"
#include "core/outcome.h"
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

using db::Echo;

// The name test of an add runs unseen; the write itself is shown. Its text holds placeholders
// only, so the password it sets never reaches the console.
constexpr db::Query kFindName{"postUser", "select [ID] from [user] where [username]=?", Echo::Silent};
constexpr db::Query kInsertUser{
    "postUser",
    "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
    "values (?,?,?,?,?,?,?)"};
constexpr db::Query kUpdateKeepingPassword{
    "postUser",
    "update [user] set [username]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,[state]=? "
    "where [ID]=?"};
constexpr db::Query kUpdateUser{
    "postUser",
    "update [user] set [username]=?,[password]=?,[role_name]=?,[role_id]=?,[department]=?,[department_id]=?,"
    "[state]=? where [ID]=?"};
constexpr db::Query kDeleteUser{"postUser", "delete from [user] where [ID]=?"};
// The password column is never read: neither a password nor its hash leaves the server.
constexpr const char* kListCols = "[ID],[username],[role_name],[role_id],[department],[state]";
constexpr db::Query kUserNames{"getUserNames", "select [username] from [user] order by ID asc"};

// Fails with -1, or 1 when the name is taken.
Outcome write_user(Context& ctx, const PostUserReq& q) {
    if ((q.oper_type == 2 || q.oper_type == 3) && q.id == 0) {
        ctx.log->info("update userinfo req id ==0");
        return Outcome::failed();
    }
    if (q.oper_type == 1) {
        bool taken = false;
        if (!logged(ctx, "postUser get user cnt err:", LogAt::Error,
                    [&] { taken = ctx.db->query(kFindName, {q.username}).next(); }))
            return Outcome::failed();
        if (taken) return Outcome::failed(1);
    }

    const int32_t role_id = role_id_of(q.role);
    int32_t department_id = 0;
    if (auto d = department_id_of(q.department))
        department_id = *d;
    else if (q.oper_type != 3)
        return Outcome::failed();  // nothing is written for a department nobody knows

    const db::Query* sql = nullptr;
    db::Params params;
    try {
        switch (q.oper_type) {
            case 1:
                sql = &kInsertUser;
                params = {q.username, hash_password(q.password), q.role, role_id, q.department, department_id, q.state};
                break;
            case 2:
                // An edit form posts the listed record back with the password empty: that keeps the
                // stored one.
                if (q.password.empty()) {
                    sql = &kUpdateKeepingPassword;
                    params = {q.username, q.role, role_id, q.department, department_id, q.state, q.id};
                } else {
                    sql = &kUpdateUser;
                    params = {
                        q.username, hash_password(q.password), q.role, role_id, q.department, department_id, q.state,
                        q.id};
                }
                break;
            case 3:
                sql = &kDeleteUser;
                params = {q.id};
                break;
            default:
                return Outcome::failed();
        }
    } catch (const std::exception& e) {  // hashing ran out of memory
        ctx.log->info(std::string("postUser Exec Error: ") + e.what());
        return Outcome::failed();
    }

    if (!logged(ctx, "postUser Exec Error: ", LogAt::Info, [&] { ctx.db->exec(*sql, params); }))
        return Outcome::failed();
    return Outcome::done();
}

void list_users(Context& ctx, const getUsersReq& q, GetUsersResp& resp) {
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
void user_names(Context& ctx, const getUserNamesReq&, getUserNamesResp& resp) {
    query_rows(ctx, kUserNames, {}, [&](db::Rows& rows) {
        std::string name = rows.text(0);
        resp.names.push_back({name, name});
    });
}

}  // namespace

void postUser(Context& ctx, const http::Request& req, http::Response& res) {
    serve<PostUserResp>(ctx, req, res, {"postUser", TraceTo::Console, Caller::SysUser}, write_user);
}

void getUsers(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"getUsers", TraceTo::Console, Caller::SysUser}, list_users);
}

void getUserNames(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"getUserNames", TraceTo::Console, Caller::SysUser}, user_names);
}

}  // namespace tark::core
