/*
 * Creates a task from a /ptark/addtark request and provides the shared insert helpers. addTark
 * hands create_task to core::serve; create_task reads the caller's user row and the product, works
 * out step dates and overdue marks on its own copy of the record, refuses inconsistent quantities,
 * then inserts the plan row and its update_history row. insert_with_newest_id takes the write turn
 * when given the context's pool, then the tasks mutex, so the id read belongs to the row just
 * written.
 */
#include "tasks/create.h"

#include <limits>
#include <mutex>
#include <optional>

#include "basic_data/products.h"
#include "core/handler.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/log.h"
#include "tasks/task_rules.h"
#include "tasks/tasks_state.h"

namespace tark::tasks {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

constexpr db::Query kInsertHistory{
    "update_history", "insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)", Echo::Silent};

// The insert and the id read of insert_with_newest_id, on the Statements given; the insert has
// been printed already.
NewRow insert_reading_newest_id(db::Statements& db, const db::Dialect& dialect, const db::Query& insert,
                                const db::Params& params, std::string_view table) {
    // Each step has its own try: an insert error returns at once with only insert_error set, while
    // a failed or empty id read leaves id at 0, and an unreadable id also records scan_error.
    NewRow out;
    try {
        db.exec(insert.text, params);
    } catch (const db::Error& e) {
        out.insert_error = e.what();
        return out;
    }
    try {
        auto rows = db.query(dialect.newest_id(table));
        if (rows.next()) {
            try {
                out.id = rows.i64(0);
            } catch (const db::ScanError& e) {
                out.scan_error = e.what();
            }
        }
    } catch (const db::Error&) {
        out.id = 0;  // a failed read is answered like a missing row
    }
    return out;
}

// Thirteen placeholders, bound in create_task in this column order.
constexpr db::Query kInsertPlan{
    "addTark",
    "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],"
    "[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id]) values (?,?,?,?,?,?,?,?,?,?,?,?,?)"};

// A quantity text as a count: not a decimal integer counts 0.
int64_t quantity(const std::string& text) { return parse_decimal(text).value_or(0); }

// Sums that cannot wrap: a huge step quantity must still count as "too many".
int64_t add_held(int64_t a, int64_t b) {
    int64_t s;
    // Overflow can only go the way `b` points, so INT64_MAX plus 1 holds at INT64_MAX.
    if (!__builtin_add_overflow(a, b, &s)) return s;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Creation's own overdue mark: only a finished task can be overdue, never against today.
std::string creation_overdue(const tark& rec) {
    if (rec.plan_finished_date.empty() || rec.plan_actual_finished_date.empty()) return kNo;
    // Without both dates, or when the actual finish falls on or before the planned day, the mark
    // is kNo.
    return nanos_between(day_start(rec.plan_finished_date), day_start(rec.plan_actual_finished_date)) > 0 ? kYes : kNo;
}

// Failure codes: 2 for an unknown product (with its message), 3 when the dispatched count exceeds
// the total, 1 when the steps' counts exceed the dispatched count, the default otherwise. Every
// edit is on `rec`, a copy, so a refusal writes nothing.
Outcome create_task(core::Context& ctx, const AddTarkReq& q) {
    core::useInfo user;
    if (Outcome read = core::getUserInfo(ctx, q.opuser, user); !read.ok()) {
        ctx.log->info("getUserInfo err:" + read.message.value_or(""));
        return Outcome::failed();
    }
    const int64_t did = user.DepartmentId;
    tark rec = q.data;

    basic_data::PInfo product = basic_data::get_p_info(ctx, rec.product_id);
    rec.product_name = product.name;
    if (!product.found) {
        std::string message = "产品编号:" + rec.product_id + " 不存在，请联系生产管理员添加！";
        ctx.log->info(shown_text(message));
        return Outcome::failed(2, std::move(message));
    }

    task_transfer_update_time(*ctx.clock, kInStock, did, rec);
    rec.department_name = user.Department;

    const int64_t total = quantity(rec.total_num);
    const int64_t dispatched = quantity(rec.dispath_num);
    int64_t sum = 0;
    if (rec.produce_plan_data) {
        bool first = true;
        for (auto& step : *rec.produce_plan_data) {
            sum = add_held(sum, quantity(step.dispath_num));
            step.p_finished_overdue_day = step_overdue_days(step);
            roll_step_dates(rec, step, first);
            first = false;
        }
    }
    // Texts that are not decimal integers count 0, so a total of "10" with a dispatched "abc"
    // passes, while a dispatched "12" fails with 3.
    if (dispatched > total) return Outcome::failed(3);
    if (sum > dispatched) return Outcome::failed(1);

    rec.overdue = creation_overdue(rec);
    rec.Material_overdue = material_overdue(rec.promise_date, rec.promised_date);
    if (rec.plan_state == "做账") rec.group_name = "保障组";

    // A department without a visited bit would put the task where no department list finds it
    // (a user row that vanished after login reads as department 0).
    if (department_bit(did) == 0) {
        ctx.log->info("addTark 用户" + q.opuser + "的部门编号" + std::to_string(did) + "无效");
        return Outcome::failed();
    }

    // Stamps the plan row's time and month columns; the history row reads the clock again.
    const auto now = ctx.clock->now();
    // Order matches kInsertPlan: did fills both department columns, its bit the scan flag, and the
    // delete flag starts at 0.
    db::Params params{time_text(now),
                      month_number(now),
                      encode_tark(rec),
                      did,
                      did,
                      department_bit(did),
                      int32_t{0},
                      rec.product_id,
                      rec.product_name,
                      rec.group_leader,
                      rec.plan_state,
                      rec.group_name,
                      rec.task_id};
    NewRow row = insert_with_newest_id(ctx, *ctx.db, kInsertPlan, params, "[plan]");
    if (row.insert_error) {
        ctx.log->info("addTark Exec Error: " + *row.insert_error);
        return Outcome::failed();
    }
    if (row.scan_error) ctx.log->info("addTark scan Error: " + *row.scan_error);
    // An id that could not be read back still answers done, but no update_history row is written
    // for it.
    if (row.id <= 0) return Outcome::done();
    // The plan row stays written either way; the answer turns on whether core::logged reports the
    // history insert as done.
    const bool filed = core::logged(ctx, "addTark Exec Error: ", core::LogAt::Info, [&] {
        insert_history(ctx, row.id, time_text(ctx.clock->now()), q.opuser, kHistoryCreated);
    });
    return filed ? Outcome::done() : Outcome::failed();
}

}  // namespace

NewRow insert_with_newest_id(core::Context& ctx, db::Statements& db, const db::Query& insert, const db::Params& params,
                             std::string_view table) {
    // Printed before the write turn is waited for, as the statement is the one about to run.
    db::echo(insert);
    std::optional<db::Writer> own;
    db::Statements* on = &db;
    // Only the context's own pool takes the write turn here; any other Statements, such as a bulk
    // request's transaction, is used as it is. A writer that cannot be had is reported as an
    // insert error before the mutex is taken.
    if (on == static_cast<db::Statements*>(ctx.db)) {
        try {
            own.emplace(ctx.db->writer());
        } catch (const db::Error& e) {
            NewRow out;
            out.insert_error = e.what();
            return out;
        }
        // `own` lives until the return, so the write turn is held across the mutex and both
        // statements.
        on = &*own;
    }
    std::lock_guard lk(ctx.tasks->mu);
    return insert_reading_newest_id(*on, ctx.db->dialect(), insert, params, table);
}

void insert_history(core::Context& ctx, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence) {
    // Writes on the context's pool; a db::Error from the insert reaches the caller.
    insert_history(*ctx.db, id, op_time, op_user, sentence);
}

void insert_history(db::Statements& db, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence) {
    db.exec(kInsertHistory, {id, op_time, op_user, sentence});
}

void addTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<AddTarkResp>(ctx, req, res, {"addTark", TraceTo::Console, Caller::OnlineLogged}, create_task);
}

}  // namespace tark::tasks
