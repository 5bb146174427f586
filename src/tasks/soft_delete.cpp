#include "tasks/soft_delete.h"

#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

constexpr const char* kInsertNote = "insert into [del_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)";

// Marks the row of `mark_sql` and files the note; the mark stays when the note fails.
int32_t soft_delete(core::Context& ctx, const char* name, const char* mark_sql, const DelTarkReq& q) {
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户" + shown_text(q.opuser) + "不在线");
        return -1;
    }
    try {
        ctx.db->exec(mark_sql, {q.id});
    } catch (const db::Error& e) {
        ctx.log->info(std::string(name) + " Exec Error: " + e.what());
        return -1;
    }
    const std::string now = time_text(ctx.clock->now());
    console(kInsertNote);
    try {
        ctx.db->exec(kInsertNote, {q.id, now, q.opuser, deletion_note(now, q.opuser, q.id)});
    } catch (const db::Error& e) {
        ctx.log->info(std::string(name) + " Exec Error: " + e.what());
        return -1;
    }
    return 0;
}

// Both soft-delete routes, traced on the console under their own name.
void soft_delete_route(core::Context& ctx, const http::Request& req, http::Response& res, const char* name,
                       const char* mark_sql) {
    core::Trace t(ctx, name, core::TraceTo::Console);
    auto q = json::decode<DelTarkReq>(req.body);
    DelTarkResp resp;
    resp.r = soft_delete(ctx, name, mark_sql, q);
    res.body = json::encode(resp);
}

std::string read_note(core::Context& ctx, const get_del_tark_his_req& q) {
    static constexpr const char* kReadNotes = "select [data] from [del_history] where [ID]=?";
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户" + shown_text(q.opuser) + "不在线");
        return kNoDeletion;
    }
    if (q.id == 0) {
        ctx.log->info("get_del_tark_his ID == 0");
        return kNoDeletion;
    }
    std::string note;
    console(kReadNotes);
    if (!core::query_rows(ctx, "get_del_tark_his", kReadNotes, {q.id}, [&](db::Rows& rows) { note = rows.text(0); }))
        return kNoDeletion;
    return note.empty() ? kNoDeletion : note;
}

}  // namespace

std::string deletion_note(const std::string& time_text, const std::string& user, int64_t id) {
    return time_text + " " + user + "删除了序号" + std::to_string(id) + "生产计划记录";
}

void delTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    soft_delete_route(ctx, req, res, "delTark", "update [plan] set [del_flag]=1 where [ID]=?");
}

void delPreTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    soft_delete_route(ctx, req, res, "delPreTark", "update [pre_plan] set [del_flag]=1 where [ID]=?");
}

void get_del_tark_his(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_del_tark_his", core::TraceTo::Console);
    auto q = json::decode<get_del_tark_his_req>(req.body);
    get_del_tark_his_resp resp;
    resp.data = read_note(ctx, q);
    res.body = json::encode(resp);
}

}  // namespace tark::tasks
