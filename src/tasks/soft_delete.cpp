/*
 * Soft deletion of tasks and pre-plans, with a note of each deletion that can be read back later.
 * delTark and delPreTark use the same template and differ only in the mark query, so both write
 * the same kind of note into del_history. The template marks the row first and files the note
 * second. get_del_tark_his reads that note and answers with kNoDeletion whenever there is none to
 * give.
 */
#include "tasks/soft_delete.h"

#include "core/handler.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The query name also labels the failure log ("delTark Exec Error: ") and is given to the note
// insert through kInsertNote.as(mark.name).
constexpr db::Query kMarkTask{"delTark", "update [plan] set [del_flag]=1 where [ID]=?", Echo::Silent};
constexpr db::Query kMarkPrePlan{"delPreTark", "update [pre_plan] set [del_flag]=1 where [ID]=?", Echo::Silent};
// Its name is empty because it is only ever run under the name of the mark it follows.
constexpr db::Query kInsertNote{"", "insert into [del_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)"};
constexpr db::Query kReadNotes{"get_del_tark_his", "select [data] from [del_history] where [ID]=?"};

// Marks the row of `mark` and files the note; the mark stays when the note fails.
template <const db::Query& mark>
Outcome soft_delete(core::Context& ctx, const DelTarkReq& q) {
    const std::string failed = std::string(mark.name) + " Exec Error: ";
    // If the mark fails, no note is written and the reply is failed.
    if (!core::logged(ctx, failed, core::LogAt::Info, [&] { ctx.db->exec(mark, {q.id}); })) return Outcome::failed();
    // A single timestamp is used for both the op_time column and the note text, so the two always
    // match.
    const std::string now = time_text(ctx.clock->now());
    if (!core::logged(ctx, failed, core::LogAt::Info, [&] {
            // For id 42 the data column reads "<time> <user>删除了序号42生产计划记录".
            ctx.db->exec(kInsertNote.as(mark.name), {q.id, now, q.opuser, deletion_note(now, q.opuser, q.id)});
        }))
        return Outcome::failed();
    return Outcome::done();
}

// A caller who is not online gets the note's absence, not the empty reply, so the caller is
// checked here.
void read_note(core::Context& ctx, const get_del_tark_his_req& q, get_del_tark_his_resp& resp) {
    // The default answer stands when the caller fails the check, when id is 0, when the query
    // fails, and when no non-empty note is found.
    resp.data = kNoDeletion;
    if (!core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return;
    // An id of 0 is the field's default, so a request without an id is logged and answered without
    // a query.
    if (q.id == 0) {
        ctx.log->info("get_del_tark_his ID == 0");
        return;
    }
    std::string note;
    // Each callback call overwrites note, so if several rows come back the last one seen is kept.
    if (!core::query_rows(ctx, kReadNotes, {q.id}, [&](db::Rows& rows) { note = rows.text(0); })) return;
    if (!note.empty()) resp.data = note;
}

}  // namespace

std::string deletion_note(const std::string& time_text, const std::string& user, int64_t id) {
    return time_text + " " + user + "删除了序号" + std::to_string(id) + "生产计划记录";
}

void delTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The options ask serve for the OnlineLogged caller check before soft_delete runs.
    core::serve<DelTarkResp>(ctx, req, res, {"delTark", TraceTo::Console, Caller::OnlineLogged},
                             soft_delete<kMarkTask>);
}

void delPreTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<DelTarkResp>(ctx, req, res, {"delPreTark", TraceTo::Console, Caller::OnlineLogged},
                             soft_delete<kMarkPrePlan>);
}

void get_del_tark_his(core::Context& ctx, const http::Request& req, http::Response& res) {
    // These options carry no Caller, which is why read_note does the check itself.
    core::serve(ctx, req, res, {"get_del_tark_his", TraceTo::Console}, read_note);
}

}  // namespace tark::tasks
