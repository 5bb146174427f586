/*
 * Handlers that move plan tasks between departments and into stock, and that read a task's history
 * and current department. Transfer and finish each run one step per id through db::run_steps: read
 * the row, decode its data, apply the department clock and the state rules, write it back, then
 * add a history row. A transfer into production also collects the stored record text, and once the
 * steps end the collected records go to the task-message loop together. The two read handlers fill
 * their responses through query_rows.
 */
#include "tasks/transfers.h"

#include <cmath>
#include <optional>
#include <vector>

#include "core/handler.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/steps.h"
#include "platform/held_output.h"
#include "platform/log.h"
#include "tasks/create.h"
#include "tasks/lists.h"
#include "tasks/task_rules.h"
#include "tasks/tasks_state.h"

namespace tark::tasks {

namespace {

constexpr const char* kStateUnassigned = "待分解";
constexpr const char* kStateStocked = "入库";
// Whole hours allowed between delivery_time and the finish of a task leaving quality control.
constexpr int64_t kDeliveryHours = 72;

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

constexpr db::Query kTransferRead{
    "task_transfer", "select [data],[scan_flag],[stay_department_id] from [plan] where [ID]=?", Echo::Silent};
constexpr db::Query kTransferWrite{
    "task_transfer", "update [plan] set [data]=?,[stay_department_id]=?,[scan_flag]=?,[p_state]=? where [ID]=?",
    Echo::Silent};
constexpr db::Query kFinishRead{"task_finished", "select [stay_department_id],[data] from [plan] where [ID]=?",
                                Echo::Silent};
constexpr db::Query kFinishWrite{"task_finished",
                                 "update [plan] set [data]=?,[stay_department_id]=?,[p_state]=? where [ID]=?"};
constexpr db::Query kHistoryRead{
    "getTarkUpdateHistory",
    "select [op_time],[op_user],[data] from [update_history] where [ID]=? order by [op_time] desc"};
constexpr db::Query kStayRead{"get_cur_did_from_task", "select [stay_department_id] from [plan] where [ID]=?"};

// The columns the two moving handlers need; the finish read has no scan_flag, so it stays 0 there.
struct TaskRow {
    std::string data;
    int64_t scan_flag = 0;
    int64_t stay = 0;
};

// The row of a task as the two moving handlers read it. Throws db::Error when the statement fails;
// nullopt when there is no row or it cannot be read (logged as the handler's scan error).
template <class Scan>
std::optional<TaskRow> read_task(const core::Context& ctx, db::Statements& db, const db::Query& read, int64_t id,
                                 Scan scan) {
    // A failing query throws db::Error out of here, and the caller logs it; only the first row is
    // read.
    auto rows = db.query(read, {id});
    if (!rows.next()) return std::nullopt;
    try {
        TaskRow r;
        scan(rows, r);
        return r;
    } catch (const db::ScanError& e) {
        ctx.log->error(std::string(read.name) + " scan Error " + e.what());
        return std::nullopt;
    }
}

// The records a transfer hands to the message loop: each goes on ch_tark once its row stands, all of
// one transaction together with one wake of the loop (which then writes them in one transaction of
// its own), waiting while the queue is full. That wait holds no write turn: the loop needs it.
class Announcements {
public:
    explicit Announcements(core::Context& ctx) : ctx_(ctx) {}
    // The record is kept for later: it is added to stood_ after the held output is released.
    void after_row(std::string record) {
        HeldOutput::after_release(
            [this, record = std::move(record)]() mutable { stood_.push_back(std::move(record)); });
    }
    // Clearing matters because announce moves the strings out, leaving moved-from entries in
    // stood_.
    void settled() {
        if (!stood_.empty()) ctx_.tasks->announce(stood_);
        stood_.clear();
    }

private:
    core::Context& ctx_;
    std::vector<std::string> stood_;
};

Outcome transfer(core::Context& ctx, const task_transfer_Req& q) {
    // An unknown department name reads as 1, so such a transfer goes into production.
    const int64_t dest = get_department_id_from_name(q.department_name);
    const std::string op_time = time_text(ctx.clock->now());
    // An empty id list answers success without opening any step.
    if (q.id.empty()) return Outcome::done();

    // Each id is a read, an update and a history row, each statement by itself.
    Announcements queued(ctx);
    // A missing or unreadable row is skipped and counted as success (true); a failed read or
    // update returns false.
    const auto step = [&](size_t i, db::Statements& db) {
        const int64_t id = q.id[i];
        std::optional<TaskRow> row;
        try {
            row = read_task(ctx, db, kTransferRead, id, [](db::Rows& r, TaskRow& t) {
                t.data = r.text(0);
                t.scan_flag = r.i64(1);
                t.stay = r.i64(2);
            });
        } catch (const db::Error& e) {
            ctx.log->info(std::string("task_transfer Query err:") + e.what());
            return false;
        }
        if (!row) return true;

        tark rec = decode_tark(row->data);
        const int64_t stay = row->stay;
        // The destination's bit joins the departments already visited: flags 1 with destination 3
        // give 1 | 4 = 5.
        const int64_t scan_flag = row->scan_flag | department_bit(dest);
        // The clock sees the stay as stored, before any of the state changes below.
        task_transfer_update_time(*ctx.clock, stay, dest, rec);
        // Each entry into production puts the task back to 待分解, even from production itself.
        if (dest == kProduction) rec.plan_state = kStateUnassigned;
        if (stay == kProduction && dest != kProduction) rec.flag1 = true;
        // When the promise day lies three days after today, m_overdue becomes "3"; once that day
        // has passed, the value is negative.
        if (stay == kSupplyChain && dest == kProduction && !rec.promise_date.empty())
            rec.m_overdue = material_days_ahead(today_text(ctx), rec.promise_date);

        std::string data = encode_tark(rec);
        try {
            db.exec(kTransferWrite, {data, dest, scan_flag, rec.plan_state, id});
        } catch (const db::Error& e) {
            ctx.log->info(std::string("task_transfer Exec Error: ") + e.what());
            return false;
        }
        // Queued only after the update succeeded, so only records that are actually stored get
        // announced.
        if (dest == kProduction) queued.after_row(std::move(data));
        // A move within the same department writes no history. A failed history insert is only
        // logged, and the step still succeeds because the task row is already written.
        if (dest != stay) {
            try {
                insert_history(db, id, op_time, q.opuser,
                               history_moved(get_department_name_from_did(stay), q.department_name));
            } catch (const db::Error& e) {
                ctx.log->info(std::string("task_transfer Exec Error: ") + e.what());
            }
        }
        return true;
    };
    // The last callback runs after the steps and announces every collected record with one wake.
    return db::run_steps(*ctx.db, q.id.size(), step, [&] { queued.settled(); }) ? Outcome::done() : Outcome::failed();
}

Outcome finish(core::Context& ctx, const task_finished_Req& q) {
    const std::string op_time = time_text(ctx.clock->now());
    if (q.id.empty()) return Outcome::done();

    const bool all = db::run_steps(*ctx.db, q.id.size(), [&](size_t i, db::Statements& db) {
        const int64_t id = q.id[i];
        std::optional<TaskRow> row;
        try {
            row = read_task(ctx, db, kFinishRead, id, [](db::Rows& r, TaskRow& t) {
                t.stay = r.i64(0);
                t.data = r.text(1);
            });
        } catch (const db::Error& e) {
            ctx.log->info(std::string("task_finished Query err:") + e.what());
            return false;
        }
        if (!row) return true;

        tark rec = decode_tark(row->data);
        const int64_t stay = row->stay;
        // The finish time is the moment of this step, and it is also the end of the stay that the
        // clock closes below.
        rec.process_end_time = time_text(ctx.clock->now());
        task_transfer_update_time(*ctx.clock, stay, kInStock, rec);
        // Whole hours truncate: 72 h 59 min is not overdue, while 73 h marks 已超期. Only a task
        // leaving quality control with a recorded delivery_time is checked.
        if (stay == kQualityControl && !rec.delivery_time.empty() &&
            whole_hours_between(read_local_time(rec.delivery_time), read_local_time(rec.process_end_time)) >
                kDeliveryHours)
            rec.delivery_overdue = "已超期";
        rec.plan_state = kStateStocked;

        try {
            // The row lands in stock (0) with state 入库; scan_flag is left untouched.
            db.exec(kFinishWrite, {encode_tark(rec), kInStock, rec.plan_state, id});
        } catch (const db::Error& e) {
            ctx.log->info(std::string("task_finished Exec Error: ") + e.what());
            return false;
        }
        try {
            insert_history(db, id, op_time, q.opuser, history_stocked(get_department_name_from_did(stay)));
        } catch (const db::Error& e) {
            ctx.log->info(std::string("task_finished Exec Error: ") + e.what());
        }
        return true;
    });
    return all ? Outcome::done() : Outcome::failed();
}

void read_history(const core::Context& ctx, const getTarkUpdateHistoryReq& q, getTarkUpdateHistoryResp& resp) {
    // When query_rows fails, rows read so far are dropped, so data goes out empty.
    if (!core::query_rows(ctx, kHistoryRead, {q.id}, [&](db::Rows& rows) {
            tarkUpdateRd rd;
            rd.op_time = history_time_text(rows.text(0));
            rd.op_user = rows.text(1);
            rd.op_context = rows.text(2);
            resp.data.push_back(std::move(rd));
        }))
        resp.data.clear();
}

void read_current_department(const core::Context& ctx, const get_cur_did_from_task_req& q,
                             get_cur_did_from_task_resp& resp) {
    // Id 0 answers an empty d_name without a query; an id with no row does the same.
    if (q.id == 0) return;
    core::query_rows(ctx, kStayRead, {q.id},
                     [&](db::Rows& rows) { resp.d_name = get_department_name_from_did(rows.i64(0)); });
}

}  // namespace

std::string material_days_ahead(const std::string& today, const std::string& promise_date) {
    // Hours over 24, truncated toward zero: -36 hours gives -1.5 days and then "-1".
    const double days = hours_between(day_start(today), day_start(promise_date)) / 24;
    return std::to_string(static_cast<int64_t>(std::trunc(days)));
}

std::string history_time_text(const std::string& text) {
    // A text of 18 characters or fewer is returned as it is.
    if (text.size() <= 18) return text;
    // Character 10 (a "T" or a blank) becomes a blank, and anything after character 18, such as
    // fractions or a zone, is dropped.
    return text.substr(0, 10) + " " + text.substr(11, 8);
}

void task_transfer(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<task_transfer_Resp>(ctx, req, res, {"task_transfer", TraceTo::Console, Caller::OnlineLogged}, transfer);
}

// Accepts the request and leaves the response untouched.
void preTask_transfer(core::Context&, const http::Request&, http::Response&) {}

void task_finished(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<task_finished_Resp>(ctx, req, res, {"task_finished", TraceTo::Console, Caller::OnlineLogged}, finish);
}

void getTarkUpdateHistory(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"getTarkUpdateHistory", TraceTo::Console, Caller::Online}, read_history);
}

void get_cur_did_from_task(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_cur_did_from_task", TraceTo::Console, Caller::SysUser}, read_current_department);
}

}  // namespace tark::tasks
