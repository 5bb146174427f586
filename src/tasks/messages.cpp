#include "tasks/messages.h"

#include <limits>

#include "core/sessions.h"
#include "core/trace.h"
#include "core/users_info.h"
#include "platform/db/steps.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tasks/lists.h"
#include "tasks/task_rules.h"
#include "tasks/tasks_state.h"

namespace tark::tasks {

namespace {

constexpr const char* kInsertMessage = "insert into [message] ([user_name],[data]) values (?,?)";
// Row numbers rather than TOP/LIMIT, so that one text serves both databases.
constexpr const char* kPageMessages =
    "select [data] from (select [data],ROW_NUMBER() over (order by [ID] desc) as [rn] from [message] "
    "where [user_name]=?) as [m] where [rn]>=? and [rn]<=? order by [rn]";
constexpr const char* kCountMessages = "select count(ID) from [message] where [user_name]=?";
constexpr const char* kDeleteMessages = "delete from [message] where [user_name]=?";

void read_messages(const core::Context& ctx, const get_message_req& q, get_message_resp& resp) {
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户 " + shown_text(q.opuser) + " 不在线");
        return;
    }
    const MessageSpan span = message_span(q.page, q.pageSize);
    ctx.log->info(kPageMessages);
    console(std::string("SQL: ") + kPageMessages);
    std::vector<std::string> texts;
    try {
        auto rows = ctx.db->query(kPageMessages, {q.opuser, span.first, span.last});
        while (rows.next()) {
            try {
                texts.push_back(rows.text(0));
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string("get_message scan Error ") + e.what());
            }
        }
    } catch (const db::Error& e) {
        ctx.log->error(std::string("get_message Query err: ") + e.what());
        return;
    }

    try {
        auto rows = ctx.db->query(kCountMessages, {q.opuser});
        if (!rows.next()) throw db::ScanError("no rows in result set");
        resp.total = rows.i64(0);
    } catch (const db::Error& e) {
        ctx.log->error(std::string("get_message count query err: ") + e.what());
        resp.total = 0;
        return;
    }

    std::vector<tark> data;
    for (const auto& text : texts) {
        tark rec;
        if (!json::decode_into(text, rec)) {
            ctx.log->error("get_message json.Unmarshal Error the stored text is not a task record");
            continue;
        }
        rec.demand_date = shown_date(rec.demand_date);
        data.push_back(std::move(rec));
    }
    if (!data.empty()) resp.data = std::move(data);
}

int32_t clear_messages(const core::Context& ctx, const message_mark_req& q) {
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户" + shown_text(q.opuser) + "不在线");
        return -1;
    }
    ctx.log->info(kDeleteMessages);
    try {
        ctx.db->exec(kDeleteMessages, {q.opuser});
    } catch (const db::Error& e) {
        ctx.log->info(std::string("message_mark Exec Error: ") + e.what());
        return -1;
    }
    return 0;
}

}  // namespace

MessageSpan message_span(int64_t page, int64_t page_size) {
    const __int128 first = (__int128{page} - 1) * page_size + 1;
    const __int128 last = __int128{page} * page_size;
    return {held_to_i64(first), held_to_i64(last)};
}

bool message_g_step(core::Context& ctx) {
    auto batch = ctx.tasks->ch_tark.try_pop_some(ctx.tasks->ch_tark.capacity());
    if (batch.empty()) return false;
    // One read of the users for everything taken at once: per record, it made draining a full
    // queue take seconds while a transfer waited for room.
    auto users = core::get_all_user(ctx);
    if (!users) return true;
    std::vector<const std::string*> recipients;
    for (const auto& u : *users)
        if (u.DepartmentId == kProduction && u.State == core::kActiveState) recipients.push_back(&u.Username);
    if (recipients.empty()) return true;
    // One insert per record and recipient, each standing by itself: a failed insert loses that
    // user's copy only, and the loop goes on.
    const size_t copies = recipients.size();
    db::run_steps(*ctx.db, batch.size() * copies, [&](size_t i, db::Statements& db) {
        try {
            db.exec(kInsertMessage, {*recipients[i % copies], batch[i / copies]});
        } catch (const db::Error& e) {
            ctx.log->error(std::string("INSERT INTO [message] err:") + e.what());
        }
        return true;
    });
    return true;
}

void get_message(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_message", core::TraceTo::Log);
    auto q = json::decode<get_message_req>(req.body);
    get_message_resp resp;
    read_messages(ctx, q, resp);
    if (resp.total == 0) resp.data.emplace();
    res.body = json::encode(resp);
}

void message_mark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "message_mark", core::TraceTo::Log);
    auto q = json::decode<message_mark_req>(req.body);
    core::CommonResp resp;
    resp.r = clear_messages(ctx, q);
    res.body = json::encode(resp);
}

}  // namespace tark::tasks
