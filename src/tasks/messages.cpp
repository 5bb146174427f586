#include "tasks/messages.h"

#include <algorithm>
#include <limits>

#include "core/handler.h"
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

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

constexpr db::Query kInsertMessage{"message_g", "insert into [message] ([user_name],[data]) values (?,?)",
                                   Echo::Silent};
// Row numbers rather than TOP/LIMIT, so that one text serves both databases. The console shows it
// after a label ("SQL: ") and the log as well, so the list prints it itself.
constexpr db::Query kPageMessages{
    "get_message",
    "select [data] from (select [data],ROW_NUMBER() over (order by [ID] desc) as [rn] from [message] "
    "where [user_name]=?) as [m] where [rn]>=? and [rn]<=? order by [rn]",
    Echo::Silent};
constexpr db::Query kCountMessages{"get_message", "select count(ID) from [message] where [user_name]=?", Echo::Silent};
// Logged, not printed.
constexpr db::Query kDeleteMessages{"message_mark", "delete from [message] where [user_name]=?", Echo::Silent};

// The refusal's line has its own form here ("用户 <name> 不在线"), so the caller is checked here.
void read_page(const core::Context& ctx, const get_message_req& q, get_message_resp& resp) {
    if (!core::caller_passes(ctx, Caller::Online, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户 " + shown_text(q.opuser) + " 不在线");
        return;
    }
    const MessageSpan span = message_span(q.page, q.pageSize);
    ctx.log->info(std::string(kPageMessages.text));
    console("SQL: " + std::string(kPageMessages.text));
    std::vector<std::string> texts;
    if (!core::logged(ctx, "get_message Query err: ", core::LogAt::Error, [&] {
            auto rows = ctx.db->query(kPageMessages, {q.opuser, span.first, span.last});
            while (rows.next()) {
                try {
                    texts.push_back(rows.text(0));
                } catch (const db::ScanError& e) {
                    ctx.log->error(std::string("get_message scan Error ") + e.what());
                }
            }
        }))
        return;

    if (!core::logged(ctx, "get_message count query err: ", core::LogAt::Error, [&] {
            auto rows = ctx.db->query(kCountMessages, {q.opuser});
            if (!rows.next()) throw db::ScanError("no rows in result set");
            resp.total = rows.i64(0);
        })) {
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

Outcome clear_messages(const core::Context& ctx, const message_mark_req& q) {
    ctx.log->info(std::string(kDeleteMessages.text));
    const bool cleared = core::logged(ctx, "message_mark Exec Error: ", core::LogAt::Info,
                                      [&] { ctx.db->exec(kDeleteMessages, {q.opuser}); });
    return cleared ? Outcome::done() : Outcome::failed();
}

// A caller without messages, or refused, gets the empty list rather than null.
void read_messages(const core::Context& ctx, const get_message_req& q, get_message_resp& resp) {
    read_page(ctx, q, resp);
    if (resp.total == 0) resp.data.emplace();
}

}  // namespace

MessageSpan message_span(int64_t page, int64_t page_size) {
    const __int128 first = (__int128{page} - 1) * page_size + 1;
    const __int128 last = __int128{page} * page_size;
    return {held_to_i64(first), held_to_i64(last)};
}

bool message_g_step(core::Context& ctx) {
    auto& queue = ctx.tasks->ch_tark;
    // The records stay on the queue, holding its room, until their copies are written.
    const std::vector<std::string> batch = queue.front_some(queue.capacity());
    if (batch.empty()) return false;
    // One read of the users for everything taken at once: per record, it made draining a full
    // queue take seconds while a transfer waited for room. None when the read fails.
    std::vector<core::useInfo> users;
    std::vector<const std::string*> recipients;
    if (core::get_all_user(ctx, users).ok())
        for (const auto& u : users)
            if (u.DepartmentId == kProduction && u.State == core::kActiveState) recipients.push_back(&u.Username);
    const size_t copies = recipients.size();
    if (copies == 0) {
        queue.pop_front(batch.size());
        return true;
    }
    // One insert per record and recipient, each standing by itself: a failed insert loses that
    // user's copy only, and the loop goes on. Each time steps come to stand, the records whose
    // copies all stand leave the queue and make room for a transfer waiting; a record still being
    // written counts as waiting.
    size_t last = 0, told = 0;
    auto written = [&] {
        const size_t whole = (last + 1) / copies;
        if (whole > told) queue.pop_front(whole - told);
        told = std::max(told, whole);
    };
    db::run_steps(
        *ctx.db, batch.size() * copies,
        [&](size_t i, db::Statements& db) {
            last = i;
            core::logged(ctx, "INSERT INTO [message] err:", core::LogAt::Error, [&] {
                db.exec(kInsertMessage, {*recipients[i % copies], batch[i / copies]});
            });
            return true;
        },
        written);
    if (told < batch.size()) queue.pop_front(batch.size() - told);
    return true;
}

void get_message(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_message", TraceTo::Log}, read_messages);
}

void message_mark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"message_mark", TraceTo::Log, Caller::OnlineLogged}, clear_messages);
}

}  // namespace tark::tasks
