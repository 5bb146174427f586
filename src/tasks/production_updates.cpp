/*
 * Handles three production-side task edits: a single edit (updatetark_1), the same edit that also
 * rewrites the task's base fields (updatetark_1_ex), and a batch edit (mul_update_tark_1). A
 * single edit checks the request and then the caller. It reads the stored [plan] row, copies the
 * editable fields onto the stored record and rolls the production steps up into task dates, a
 * worker list and a progress text before writing the row; a task already in stock goes to
 * update_finished_record instead. The batch edit checks every row, merges rows that share an id
 * and pads step dates to two digits, then runs update_batch_task for each merged task through
 * db::run_steps, stopping at the first failure. Setting the state to 入库 moves the task to kInStock
 * and files a history line naming the department it left.
 */
#include "tasks/production_updates.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_map>

#include "basic_data/products.h"
#include "core/bulk_request.h"
#include "core/handler.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/log.h"
#include "tasks/create.h"

namespace tark::tasks {

namespace {

// Plan states compared by the rules below: 入库 moves a task into stock, and 做账 forces the group to
// 保障组.
constexpr const char* kStocked = "入库";
constexpr const char* kBookkeeping = "做账";
constexpr const char* kSupportGroup = "保障组";

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The read and the update of updatetark_1 run under the name of the handler that runs them.
constexpr db::Query kReadTask{"updatetark_1", "select [stay_department_id],[data] from [plan] where [ID]=?",
                              Echo::Silent};
// Parameters in order: department, encoded record, state, group, workers, id. The batch edit
// reuses this text under its own name through as().
constexpr db::Query kUpdateTask{
    "updatetark_1",
    "update [plan] set [stay_department_id]=?,[data]=?,[p_state]=?,[group_name]=?,[p_user]=? where [ID]=?"};
// The same five leading columns, then product id and name, task id, conveyer and RDM number, with
// the id last.
constexpr db::Query kUpdateTaskWithBase{
    "updatetark_1_ex",
    "update [plan] set [stay_department_id]=?,[data]=?,[p_state]=?,[group_name]=?,[p_user]=?,[p_id]=?,[p_name]=?,"
    "[task_id]=?,[conveyer]=?,[rmd_id]=? where [ID]=?"};
// Group comes before state here, unlike kUpdateTask, so the bound values follow that order.
constexpr db::Query kUpdateStockedTask{
    "update_finished_record",
    "update [plan] set [stay_department_id]=?,[data]=?,[group_name]=?,[p_state]=? where [ID]=?"};
constexpr db::Query kStayOfTask{"check_is_finished_record", "select [stay_department_id] from [plan] where [ID]=?",
                                Echo::Silent};

// For example, product "P1" and what "X" give "产品编号:P1 X".
std::string product_message(const std::string& product_id, const char* what) {
    return "产品编号:" + product_id + " " + what;
}

// Text that is no number counts 0, so a dispatch of "abc" never exceeds any total.
int64_t quantity(std::string_view text) { return parse_decimal(text).value_or(0); }

// Only 做账 overrides the group; every other state keeps the requested one.
std::string group_for_state(const std::string& plan_state, const std::string& group_name) {
    return plan_state == kBookkeeping ? kSupportGroup : group_name;
}

// The stored row of a task: its department and record, or the empty record in department 0 when
// no row could be read.
struct StoredTask {
    bool found = false;
    int64_t stay = 0;
    tark rec;
};

// nullopt when the query failed (logged under the handler's name).
std::optional<StoredTask> read_task(core::Context& ctx, db::Statements& db, std::string_view name, int64_t id) {
    StoredTask out;
    std::string data;
    const bool read = core::query_rows(
        ctx, db, kReadTask.as(name), {id},
        [&](db::Rows& rows) {
            // When the query yields several rows, the last one read wins.
            const int64_t stay = rows.i64(0);
            std::string d = rows.text(1);
            out.stay = stay;
            data = std::move(d);
            out.found = true;
        },
        core::LogAt::Info);
    if (!read) return std::nullopt;
    // Decoding happens once, after the read, and only when a row came.
    if (out.found) out.rec = decode_tark(data);
    return out;
}

// Files "任务从<from>转出入库" under the task's id; false (logged) when the insert failed.
bool file_stocked(core::Context& ctx, db::Statements& db, std::string_view name, int64_t id, const std::string& opuser,
                  const std::string& from) {
    // The history time is the clock's now at filing; `from` is the department name taken before
    // the task moved.
    return core::logged(ctx, std::string(name) + " Exec Error: ", core::LogAt::Info,
                        [&] { insert_history(db, id, time_text(ctx.clock->now()), opuser, history_stocked(from)); });
}

// updatetark_1 (kUpdateTask) and updatetark_1_ex (kUpdateTaskWithBase). The rule checks the
// request before its caller, so the caller is checked here.
template <const db::Query& update>
Outcome update_one(core::Context& ctx, const UpdateTarkReq& q) {
    // Chosen at compile time from the query's address; it decides whether base fields are copied
    // and which parameter list is bound.
    constexpr bool with_base = &update == &kUpdateTaskWithBase;
    const std::string name(update.name);
    const tark& in = q.data;
    if (in.id == 0) {
        ctx.log->info(name + " id ==0");
        return Outcome::failed();
    }
    // Checks that need only the request run first, then the caller, and only then the database
    // reads, so a bad request is refused without a query.
    if (!check_feishu_link(q))
        return Outcome::failed(2, product_message(in.product_id, "此生产状态下飞书链接不可为空"));
    // The request's own task dates are only checked here; the stored ones come from the steps.
    if (Outcome dates = check_task_dates(in, in.product_id); !dates.ok()) return dates;
    // 入库 and 做账 need an actual finish date on every step.
    if (needs_finished_steps(in.plan_state) && has_unfinished_step(in))
        return Outcome::failed(2, product_message(in.product_id, "实际完成日期不可为空！"));
    if (!core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return Outcome::failed();
    // Only a failed query stops here; a missing row goes on with the empty record in department 0.
    auto stored = read_task(ctx, *ctx.db, name, in.id);
    if (!stored) return Outcome::failed();
    // The product must exist; in the _ex variant its stored name replaces the requested one
    // through copy_base_fields.
    basic_data::PInfo product = basic_data::get_p_info(ctx, in.product_id);
    if (!product.found) {
        std::string msg = product_message(in.product_id, "不存在，请联系生产管理员添加！");
        ctx.log->info(shown_text(msg));
        return Outcome::failed(2, std::move(msg));
    }
    // Only the plain edit detours. check_is_finished_record reads the department again and sends
    // an in-stock task to the narrower update.
    if (!with_base && check_is_finished_record(ctx, q)) return update_finished_record(ctx, q, std::move(stored->rec));

    // Only these fields come from the request; every other stored field is kept.
    tark& rec = stored->rec;
    rec.plan_state = in.plan_state;
    rec.feishu_link = in.feishu_link;
    rec.code_state = in.code_state;
    rec.notes = in.notes;
    rec.produce_plan_data = in.produce_plan_data;
    rec.group_name = group_for_state(in.plan_state, in.group_name);
    if (with_base) copy_base_fields(rec, in, product.name);

    int64_t stay = stored->stay;
    const std::string from = get_department_name_from_did(stay);
    if (rec.plan_state == kStocked) {
        // Called with the old department before `stay` changes, so the transfer is recorded from
        // where the task was.
        task_transfer_update_time(*ctx.clock, stay, kInStock, rec);
        stay = kInStock;
    }
    rec.dispath_num = in.dispath_num;

    // Rewrites the steps and task dates in `rec`; its comma-joined workers text is written to
    // [p_user].
    RollUp roll = roll_up_steps(rec, in.product_id);
    if (!roll.outcome.ok()) return roll.outcome;
    // Outcome code 3, e.g. total "10" with dispatch "12".
    if (dispatch_above_total(rec.total_num, rec.dispath_num)) return Outcome::failed(3);
    rec.overdue = overdue_rule(rec, instant_of(ctx.clock->now()));

    // The update and the history insert are separate: if filing fails after the update, the row
    // stays written but the outcome is failed.
    const bool written = core::logged(ctx, name + " Exec Error: ", core::LogAt::Info, [&] {
        if constexpr (with_base)
            ctx.db->exec(update, {stay, encode_tark(rec), rec.plan_state, rec.group_name, roll.workers, rec.product_id,
                                  rec.product_name, rec.task_id, rec.conveyer, rec.rdm_id, in.id});
        else
            ctx.db->exec(update, {stay, encode_tark(rec), rec.plan_state, rec.group_name, roll.workers, in.id});
    });
    if (!written) return Outcome::failed();
    if (rec.plan_state == kStocked && !file_stocked(ctx, *ctx.db, name, in.id, q.opuser, from))
        return Outcome::failed();
    return Outcome::done();
}

// Phase two of the batch edit for one merged task; done when it was written.
Outcome update_batch_task(core::Context& ctx, db::Statements& db, const std::string& opuser, const tark& in) {
    // Static, so the trace lambdas below can use it without capturing.
    static const std::string name = "mul_update_tark_1";
    auto stored = read_task(ctx, db, name, in.id);
    if (!stored) return Outcome::failed();
    const std::string seq = "序号:" + std::to_string(in.id);
    std::string refusal;
    // Refusals in this order: a missing row, then a task in stock, then any department other than
    // production.
    if (!stored->found)
        refusal = seq + " 不存在，请联系生产管理员添加！";
    else if (stored->stay == kInStock)
        refusal = seq + " 已入库不可批量修改操作！";
    else if (stored->stay != kProduction)
        refusal = seq + " 不在生产部不可批量修改操作！";
    if (!refusal.empty()) {
        ctx.log->info(refusal);
        return Outcome::failed(2, std::move(refusal));
    }

    // Unlike the single edit, notes and base fields are kept from the stored record, and the id is
    // set from the request before encoding.
    tark& rec = stored->rec;
    rec.id = in.id;
    rec.plan_state = in.plan_state;
    rec.group_name = group_for_state(in.plan_state, in.group_name);
    rec.dispath_num = in.dispath_num;
    rec.feishu_link = in.feishu_link;
    rec.code_state = in.code_state;
    rec.produce_plan_data = in.produce_plan_data;

    console(fmt::format("{} total_num:{} dispath_num:{}", name, quantity(rec.total_num), quantity(rec.dispath_num)));
    if (dispatch_above_total(rec.total_num, rec.dispath_num)) return Outcome::failed(3);

    // Renumbers the merged steps 1..n in their order and marks a step time as checked when it is
    // present.
    if (rec.produce_plan_data) {
        int64_t n = 0;
        for (auto& step : *rec.produce_plan_data) {
            step.id = ++n;
            if (!step.pre_time.empty()) step.pre_time_checked = true;
            if (!step.code_time.empty()) step.code_time_checked = true;
        }
    }
    const std::string product_id = rec.product_id;
    // The trace runs for each step after the check against the previous step and before the check
    // against its own dispatch date.
    RollUp roll = roll_up_steps(rec, product_id, [](const ProduceProcess& s) {
        console(fmt::format("{} step {} p_actual_finished_t:{} plan_dispath_date:{}", name, s.id,
                            json::encode(s.p_actual_finished_t), json::encode(s.plan_dispath_date)));
    });
    if (!roll.outcome.ok()) return roll.outcome;
    rec.overdue = overdue_rule(rec, instant_of(ctx.clock->now()));
    // Dates are checked on the record after roll-up, whereas the single edit checks the request's
    // dates before any read.
    Outcome dates = check_task_dates(rec, product_id, [](const tark& t) {
        console(fmt::format("{} plan_actual_finished_date:{} plan_dispath_date:{}", name,
                            json::encode(t.plan_actual_finished_date), json::encode(t.plan_dispath_date)));
    });
    if (!dates.ok()) return dates;

    int64_t stay = stored->stay;
    const std::string from = get_department_name_from_did(stay);
    if (rec.plan_state == kStocked) {
        task_transfer_update_time(*ctx.clock, stay, kInStock, rec);
        stay = kInStock;
    }
    // Writes through the step's statements `db`, not ctx.db.
    if (!core::logged(ctx, name + " Exec Error: ", core::LogAt::Info, [&] {
            db.exec(kUpdateTask.as(name),
                    {stay, encode_tark(rec), rec.plan_state, rec.group_name, roll.workers, in.id});
        }))
        return Outcome::failed();
    if (rec.plan_state == kStocked && !file_stocked(ctx, db, name, in.id, opuser, from)) return Outcome::failed();
    return Outcome::done();
}

// The caller has been checked on the request's head, before its rows were decoded.
Outcome update_batch(core::Context& ctx, const mul_update_tark_1_req& q) {
    // Any bad row refuses the whole batch before anything is merged or written.
    for (const auto& row : q.data) {
        if (row.id == 0) {
            ctx.log->info("mul_update_tark_1 id ==0");
            return Outcome::failed();
        }
        if (!check_feishu_link_ex(row))
            return Outcome::failed(2, product_message(row.product_id, "此生产状态下飞书链接不可为空"));
        if (needs_finished_steps(row.plan_state) && has_unfinished_step(row))
            return Outcome::failed(2, product_message(row.product_id, "实际完成日期不可为空！"));
    }
    // The dates are rewritten on the merged steps: every step of every row is there, and the
    // checks above see only whether a date is empty, which the rewrite does not change.
    std::vector<tark> batch = merge_batch(q.data);
    // Every step of every merged task gets its three dates padded, e.g. "24/3/7" becomes
    // "24/03/07".
    for (auto& task : batch) {
        if (!task.produce_plan_data) continue;
        for (auto& step : *task.produce_plan_data) {
            step.plan_dispath_date = two_digit_date(step.plan_dispath_date);
            step.p_plan_finished_t = two_digit_date(step.p_plan_finished_t);
            step.p_actual_finished_t = two_digit_date(step.p_actual_finished_t);
        }
    }
    console("mul_update_tark_1 batch: " + shown_text(json::encode(batch)));
    // An empty batch succeeds without touching the database.
    if (batch.empty()) return Outcome::done();
    // A task that fails stops the batch but undoes nothing: the tasks before it stay written.
    Outcome out;
    // `out` keeps the outcome of the last task run, so the reply is done only when every task was
    // written.
    db::run_steps(*ctx.db, batch.size(), [&](size_t i, db::Statements& db) {
        out = update_batch_task(ctx, db, q.opuser, batch[i]);
        return out.ok();
    });
    return out;
}

}  // namespace

void copy_base_fields(tark& rec, const tark& in, const std::string& product_name) {
    rec.task_id = in.task_id;
    rec.product_id = in.product_id;
    rec.total_num = in.total_num;
    rec.demand_date = in.demand_date;
    rec.rdm_id = in.rdm_id;
    rec.conveyer = in.conveyer;
    rec.product_name = product_name;
}

// A link is required only in the six listed states; a non-empty link, or any other state, passes.
bool check_feishu_link_ex(const tark& t) {
    static constexpr std::string_view kTracked[] = {"待分解", "待派产", "生产中", "入库", "做账", "检验不合格"};
    if (!t.feishu_link.empty()) return true;
    for (auto s : kTracked)
        if (t.plan_state == s) return false;
    return true;
}

bool check_feishu_link(const UpdateTarkReq& req) { return check_feishu_link_ex(req.data); }

bool needs_finished_steps(std::string_view plan_state) { return plan_state == kStocked || plan_state == kBookkeeping; }

// A task without steps has no unfinished step.
bool has_unfinished_step(const tark& t) {
    if (!t.produce_plan_data) return false;
    for (const auto& s : *t.produce_plan_data)
        if (s.p_actual_finished_t.empty()) return true;
    return false;
}

bool dispatch_above_total(std::string_view total_num, std::string_view dispath_num) {
    return quantity(dispath_num) > quantity(total_num);
}

// Walks the steps in order, counting finished ones. Each step's dispatch date must not sort before
// the previous step's actual finish, and its own actual finish must not sort before its dispatch.
// Each passing step gets its overdue days, feeds the task dates, and adds its worker, e.g. workers
// "A" and "B" give "A,B".
RollUp roll_up_steps(tark& rec, const std::string& product_id,
                     const std::function<void(const ProduceProcess&)>& on_finish_check) {
    RollUp out;
    const size_t count = rec.produce_plan_data ? rec.produce_plan_data->size() : 0;
    size_t finished = 0;
    std::string previous_actual;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        ProduceProcess& step = (*rec.produce_plan_data)[i];
        if (!step.p_actual_finished_t.empty()) ++finished;
        // Text order puts the empty text first, so a missing dispatch date after a finished step
        // is refused too.
        if (!previous_actual.empty() && step.plan_dispath_date < previous_actual) {
            out.outcome =
                Outcome::failed(2, product_message(product_id, "工序派产时间不可小于上一个工序实际完成时间，请修改！"));
            return out;
        }
        // Set even when empty, so the step after an unfinished one skips the check against the
        // previous step.
        previous_actual = step.p_actual_finished_t;
        if (on_finish_check) on_finish_check(step);
        if (!step.p_actual_finished_t.empty() && step.p_actual_finished_t < step.plan_dispath_date) {
            out.outcome = Outcome::failed(2, product_message(product_id, "工序实际完成时间不可小于派产时间，请修改！"));
            return out;
        }
        step.p_finished_overdue_day = step_overdue_days(step);
        roll_step_dates(rec, step, first);
        if (!first) out.workers += ",";
        out.workers += step.produce_user;
        first = false;
    }
    // For example, 2 of 3 steps finished gives "2/3". A refusal returns before this line and
    // leaves plan_fin_state as it was.
    rec.plan_fin_state = std::to_string(finished) + "/" + std::to_string(count);
    return out;
}

// The same per-step overdue days and date roll-up, without the order checks, worker list or
// progress text.
void roll_up_dates_only(tark& rec) {
    if (!rec.produce_plan_data) return;
    bool first = true;
    for (auto& step : *rec.produce_plan_data) {
        step.p_finished_overdue_day = step_overdue_days(step);
        roll_step_dates(rec, step, first);
        first = false;
    }
}

std::string finished_overdue(const tark& rec) {
    // "Yes" only when both dates exist and the actual day starts after the planned one, e.g.
    // planned 24/03/07 and actual 24/03/08.
    if (rec.plan_finished_date.empty() || rec.plan_actual_finished_date.empty()) return kNo;
    return nanos_between(day_start(rec.plan_finished_date), day_start(rec.plan_actual_finished_date)) > 0 ? kYes : kNo;
}

Outcome check_task_dates(const tark& rec, const std::string& product_id,
                         const std::function<void(const tark&)>& on_actual_early) {
    // Without a dispatch date there is nothing to compare.
    if (rec.plan_dispath_date.empty()) return Outcome::done();
    // Text order: an empty promised finish date sorts before any dispatch date and is refused.
    if (rec.plan_finished_date < rec.plan_dispath_date)
        return Outcome::failed(2, product_message(product_id, "承诺完成日期不能早于派产日期"));
    if (!rec.plan_actual_finished_date.empty() && rec.plan_actual_finished_date < rec.plan_dispath_date) {
        if (on_actual_early) on_actual_early(rec);
        return Outcome::failed(2, product_message(product_id, "实际完成日期不能早于派产日期"));
    }
    return Outcome::done();
}

// Rewritten only with exactly two slashes: month and day are padded, and a part that is no number
// becomes "00", e.g. "24/x/7" gives "24/00/07". "2024/3" and "1/2/3/4" come back unchanged.
std::string two_digit_date(std::string_view date) {
    const size_t a = date.find('/');
    if (a == std::string_view::npos) return std::string(date);
    const size_t b = date.find('/', a + 1);
    if (b == std::string_view::npos || date.find('/', b + 1) != std::string_view::npos) return std::string(date);
    auto part = [](std::string_view p) {
        auto v = parse_decimal(p);
        return v ? fmt::format("{:02d}", *v) : std::string("00");
    };
    return std::string(date.substr(0, a)) + "/" + part(date.substr(a + 1, b - a - 1)) + "/" + part(date.substr(b + 1));
}

// The first row with an id keeps its place and fields; later rows with that id only append their
// steps. For example, rows 5(A), 5(B,C), 6 give 5(A,B,C), 6.
std::vector<tark> merge_batch(std::vector<tark> rows) {
    std::vector<tark> batch;
    std::unordered_map<int64_t, size_t> seen;
    for (auto& row : rows) {
        auto [it, inserted] = seen.try_emplace(row.id, batch.size());
        if (inserted) {
            batch.push_back(std::move(row));
            continue;
        }
        if (!row.produce_plan_data || row.produce_plan_data->empty()) continue;
        auto& steps = batch[it->second].produce_plan_data;
        if (!steps) steps.emplace();
        for (auto& s : *row.produce_plan_data) steps->push_back(std::move(s));
    }
    return batch;
}

// A failed query or a scan error counts as not in stock, so the caller goes on with the ordinary
// update.
bool check_is_finished_record(core::Context& ctx, const UpdateTarkReq& req) {
    bool in_stock = false;
    const bool read = core::logged(ctx, "check_is_finished_record Query err:", core::LogAt::Info, [&] {
        auto rows = ctx.db->query(kStayOfTask, {req.data.id});
        while (rows.next()) {
            try {
                in_stock = rows.i64(0) == kInStock;
            } catch (const db::ScanError&) {
                in_stock = false;
            }
        }
    });
    return read && in_stock;
}

// Copies fewer fields than the ordinary edit. Any state other than 入库 moves the task back to
// production and files the move, and overdue comes from the finish dates alone.
core::Outcome update_finished_record(core::Context& ctx, const UpdateTarkReq& req, tark rec) {
    const tark& in = req.data;
    rec.plan_state = in.plan_state;
    rec.feishu_link = in.feishu_link;
    rec.produce_plan_data = in.produce_plan_data;
    rec.group_name = group_for_state(in.plan_state, in.group_name);
    const bool back_to_production = rec.plan_state != kStocked;
    int64_t stay = kInStock;
    if (back_to_production) {
        task_transfer_update_time(*ctx.clock, kInStock, kProduction, rec);
        stay = kProduction;
    }
    rec.dispath_num = in.dispath_num;
    roll_up_dates_only(rec);
    if (dispatch_above_total(rec.total_num, rec.dispath_num)) return Outcome::failed(3);
    rec.overdue = finished_overdue(rec);
    // The update and the history insert run in one logged block, so a failed insert reports
    // failure even though the update already ran.
    const bool written = core::logged(ctx, "update_finished_record Exec Error: ", core::LogAt::Info, [&] {
        ctx.db->exec(kUpdateStockedTask, {stay, encode_tark(rec), rec.group_name, rec.plan_state, in.id});
        if (back_to_production)
            insert_history(
                ctx, in.id, time_text(ctx.clock->now()), req.opuser,
                history_moved(get_department_name_from_did(kInStock), get_department_name_from_did(kProduction)));
    });
    return written ? Outcome::done() : Outcome::failed();
}

void updatetark_1(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<UpdateTarkResp>(ctx, req, res, {"updatetark_1", TraceTo::Log}, update_one<kUpdateTask>);
}

void updatetark_1_ex(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<UpdateTarkResp>(ctx, req, res, {"updatetark_1_ex", TraceTo::Log}, update_one<kUpdateTaskWithBase>);
}

// CallerFirst checks the caller from the request's head before its rows are decoded, which is why
// update_batch does no caller check.
void mul_update_tark_1(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<mul_update_tark_1_resp>(
        ctx, req, res, {"mul_update_tark_1", TraceTo::Log, Caller::OnlineLogged, core::Decode::CallerFirst},
        update_batch);
}

}  // namespace tark::tasks
