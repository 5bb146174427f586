#include "core/staff.h"

#include "core/list_page.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

namespace {

// What tells the staff list from the buyer list when writing.
struct MemberTable {
    const char* handler;   // "postpUser": prefix of the log texts
    const char* id0_text;  // logged for an update or delete without id
    const char* find_sql;  // the ID of a row of the name
    const char* insert_sql;
    const char* update_sql;  // the name, the further columns, then the ID
    const char* delete_sql;
};

const MemberTable kStaff{
    "postpUser",
    "update p user req id ==0",
    "select [ID] from [puser] where [pusername]=?",
    "insert into [puser] ([pusername],[group_name],[p_process]) values (?,?,?)",
    "update [puser] set [pusername]=?,[group_name]=?,[p_process]=? where [ID]=?",
    "delete from [puser] where [ID]=?",
};

const MemberTable kBuyers{
    "postbUser",
    "update b user req id ==0",
    "select [ID] from [user_buyer] where [username]=?",
    "insert into [user_buyer] ([username]) values (?)",
    "update [user_buyer] set [username]=? where [ID]=?",
    "delete from [user_buyer] where [ID]=?",
};

constexpr const char* kStaffCols = "[ID],[pusername],[group_name],[p_process]";
constexpr const char* kBuyerCols = "[ID],[username]";

// -1 failed, 0 done, 1 the name is taken. `values`: the name followed by the further columns, in
// the order of the statements.
int32_t write_member(Context& ctx, const MemberTable& m, int64_t id, int64_t oper_type, const db::Params& values) {
    if ((oper_type == 2 || oper_type == 3) && id == 0) {
        ctx.log->info(m.id0_text);
        return -1;
    }
    if (oper_type == 1) {
        try {
            auto rows = ctx.db->query(m.find_sql, {values.front()});
            if (rows.next()) return 1;
        } catch (const db::Error& e) {
            ctx.log->error(std::string(m.handler) + " get user cnt err:" + e.what());
            return -1;
        }
    }

    const char* sql = nullptr;
    db::Params params;
    switch (oper_type) {
        case 1:
            sql = m.insert_sql;
            params = values;
            break;
        case 2:
            sql = m.update_sql;
            params = values;
            params.emplace_back(id);
            break;
        case 3:
            sql = m.delete_sql;
            params = {id};
            break;
        default:
            return -1;
    }
    console(sql);
    try {
        ctx.db->exec(sql, params);
    } catch (const db::Error& e) {
        ctx.log->info(std::string(m.handler) + " Exec Error: " + e.what());
        return -1;
    }
    return 0;
}

// Whether the caller is logged in; prints "用户<name>不在线" when not. The caller need not be
// logged in, so a line break in the name it sends is written as \n or \r and cannot forge a
// console line of its own (as in the log file).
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

void list_staff(const Context& ctx, const get_p_user_Req& q, get_p_user_Resp& resp) {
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

void list_buyers(const Context& ctx, const get_b_user_Req& q, get_b_user_Resp& resp) {
    ListQuery lq("getbUsers", "[user_buyer]", kBuyerCols, q.index, q.count, true, kShowConsole);
    add_contains(lq.where, "[username]", q.buser);
    read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, b_user& u) {
        u.userid = r.i32(0);
        u.busername = r.text(1);
    });
}

}  // namespace

void getpUsers(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "getpUsers", TraceTo::Console);
    auto q = json::decode<get_p_user_Req>(req.body);
    get_p_user_Resp resp;
    if (caller_online(ctx, q.opuser, q.opuser_uuid)) list_staff(ctx, q, resp);
    res.body = json::encode(resp);
}

void postpUser(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "postpUser", TraceTo::Console);
    auto q = json::decode<post_p_user_req>(req.body);
    post_p_user_resp resp;
    resp.r = checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)
                 ? write_member(ctx, kStaff, q.id, q.oper_type, {q.pusername, q.group_name, q.produce_plan})
                 : -1;
    res.body = json::encode(resp);
}

void getbUsers(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "getbUsers", TraceTo::Console);
    auto q = json::decode<get_b_user_Req>(req.body);
    get_b_user_Resp resp;
    if (caller_online(ctx, q.opuser, q.opuser_uuid)) list_buyers(ctx, q, resp);
    res.body = json::encode(resp);
}

void postbUser(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "postbUser", TraceTo::Console);
    auto q = json::decode<post_b_user_req>(req.body);
    post_b_user_resp resp;
    resp.r = checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)
                 ? write_member(ctx, kBuyers, q.id, q.oper_type, {q.busername})
                 : -1;
    res.body = json::encode(resp);
}

}  // namespace tark::core
