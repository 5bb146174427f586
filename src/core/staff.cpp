#include "core/staff.h"

#include "core/handler.h"
#include "core/list_page.h"
#include "core/outcome.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

namespace {

using db::Echo;

// What tells the staff list from the buyer list when writing. The name test runs unseen; the
// write is shown.
struct MemberTable {
    const char* id0_text;  // logged for an update or delete without id
    db::Query find;        // the ID of a row of the name; its name is the prefix of the log texts
    db::Query insert;
    db::Query update;  // the name, the further columns, then the ID
    db::Query remove;
};

constexpr MemberTable kStaff{
    "update p user req id ==0",
    {"postpUser", "select [ID] from [puser] where [pusername]=?", Echo::Silent},
    {"postpUser", "insert into [puser] ([pusername],[group_name],[p_process]) values (?,?,?)"},
    {"postpUser", "update [puser] set [pusername]=?,[group_name]=?,[p_process]=? where [ID]=?"},
    {"postpUser", "delete from [puser] where [ID]=?"},
};

constexpr MemberTable kBuyers{
    "update b user req id ==0",
    {"postbUser", "select [ID] from [user_buyer] where [username]=?", Echo::Silent},
    {"postbUser", "insert into [user_buyer] ([username]) values (?)"},
    {"postbUser", "update [user_buyer] set [username]=? where [ID]=?"},
    {"postbUser", "delete from [user_buyer] where [ID]=?"},
};

constexpr const char* kStaffCols = "[ID],[pusername],[group_name],[p_process]";
constexpr const char* kBuyerCols = "[ID],[username]";

// Fails with -1, or 1 when the name is taken. `values`: the name followed by the further columns,
// in the order of the statements.
Outcome write_member(Context& ctx, const MemberTable& m, int64_t id, int64_t oper_type, const db::Params& values) {
    const std::string handler(m.find.name);
    if ((oper_type == 2 || oper_type == 3) && id == 0) {
        ctx.log->info(m.id0_text);
        return Outcome::failed();
    }
    if (oper_type == 1) {
        bool taken = false;
        if (!logged(ctx, handler + " get user cnt err:", LogAt::Error,
                    [&] { taken = ctx.db->query(m.find, {values.front()}).next(); }))
            return Outcome::failed();
        if (taken) return Outcome::failed(1);
    }

    const db::Query* sql = nullptr;
    db::Params params;
    switch (oper_type) {
        case 1:
            sql = &m.insert;
            params = values;
            break;
        case 2:
            sql = &m.update;
            params = values;
            params.emplace_back(id);
            break;
        case 3:
            sql = &m.remove;
            params = {id};
            break;
        default:
            return Outcome::failed();
    }
    if (!logged(ctx, handler + " Exec Error: ", LogAt::Info, [&] { ctx.db->exec(*sql, params); }))
        return Outcome::failed();
    return Outcome::done();
}

Outcome write_staff(Context& ctx, const post_p_user_req& q) {
    return write_member(ctx, kStaff, q.id, q.oper_type, {q.pusername, q.group_name, q.produce_plan});
}

Outcome write_buyer(Context& ctx, const post_b_user_req& q) {
    return write_member(ctx, kBuyers, q.id, q.oper_type, {q.busername});
}

// Whether the caller is logged in; prints "用户<name>不在线" when not (on the console, where the
// common check logs it). The caller need not be logged in, so a line break in the name it sends
// is written as \n or \r and cannot forge a console line of its own (as in the log file).
bool caller_online(const Context& ctx, const std::string& name, const std::string& uuid) {
    if (checkUserIfOnline(ctx, name, uuid)) return true;
    std::string out = "用户";
    for (char c : shown_text(name)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    console(out + "不在线");
    return false;
}

// The lists print their count and page statements.
void list_staff(Context& ctx, const get_p_user_Req& q, get_p_user_Resp& resp) {
    if (!caller_online(ctx, q.opuser, q.opuser_uuid)) return;
    ListQuery lq("getpUsers", "[puser]", kStaffCols, q.index, q.count, true, kShowConsole);
    add_contains(lq.where, "[pusername]", q.puser);
    add_contains(lq.where, "[group_name]", q.group_name_v);
    read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, p_user& u) {
        u.userid = r.i32(0);
        u.pusername = r.text(1);
        u.group_name = r.text(2);
        u.produce_plan = r.text(3);
    });
}

void list_buyers(Context& ctx, const get_b_user_Req& q, get_b_user_Resp& resp) {
    if (!caller_online(ctx, q.opuser, q.opuser_uuid)) return;
    ListQuery lq("getbUsers", "[user_buyer]", kBuyerCols, q.index, q.count, true, kShowConsole);
    add_contains(lq.where, "[username]", q.buser);
    read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, b_user& u) {
        u.userid = r.i32(0);
        u.busername = r.text(1);
    });
}

}  // namespace

// The lists print their refusal on the console themselves (caller_online).
void getpUsers(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"getpUsers", TraceTo::Console}, list_staff);
}

void postpUser(Context& ctx, const http::Request& req, http::Response& res) {
    serve<post_p_user_resp>(ctx, req, res, {"postpUser", TraceTo::Console, Caller::SysUser}, write_staff);
}

void getbUsers(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"getbUsers", TraceTo::Console}, list_buyers);
}

void postbUser(Context& ctx, const http::Request& req, http::Response& res) {
    serve<post_b_user_resp>(ctx, req, res, {"postbUser", TraceTo::Console, Caller::SysUser}, write_buyer);
}

}  // namespace tark::core
