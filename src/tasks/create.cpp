#include "tasks/create.h"

#include <limits>
#include <mutex>
#include <optional>

#include "basic_data/products.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/log.h"
#include "tasks/task_rules.h"
#include "tasks/tasks_state.h"

namespace tark::tasks {

namespace {

// The insert and the id read of insert_with_newest_id, on the Statements given.
NewRow insert_reading_newest_id(db::Statements& db, const db::Dialect& dialect, std::string_view insert_sql,
                                const db::Params& params, std::string_view table) {
    NewRow out;
    try {
        db.exec(insert_sql, params);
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

constexpr const char* kInsertPlan =
    "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],"
    "[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id]) values (?,?,?,?,?,?,?,?,?,?,?,?,?)";

// A quantity text as a count: not a decimal integer counts 0.
int64_t quantity(const std::string& text) { return parse_decimal(text).value_or(0); }

// Sums that cannot wrap: a huge step quantity must still count as "too many".
int64_t add_held(int64_t a, int64_t b) {
    int64_t s;
    if (!__builtin_add_overflow(a, b, &s)) return s;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Creation's own overdue mark: only a finished task can be overdue, never against today.
std::string creation_overdue(const tark& rec) {
    if (rec.plan_finished_date.empty() || rec.plan_actual_finished_date.empty()) return kNo;
    return nanos_between(day_start(rec.plan_finished_date), day_start(rec.plan_actual_finished_date)) > 0 ? kYes : kNo;
}

int32_t create_task(core::Context& ctx, AddTarkReq& q, std::string& err_text) {
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户" + shown_text(q.opuser) + "不在线");
        return -1;
    }
    std::optional<std::string> err;
    core::useInfo user = core::getUserInfo(ctx, q.opuser, &err);
    if (err) {
        ctx.log->info("getUserInfo err:" + *err);
        return -1;
    }
    const int64_t did = user.DepartmentId;
    tark& rec = q.data;

    basic_data::PInfo product = basic_data::get_p_info(ctx, rec.product_id);
    rec.product_name = product.name;
    if (!product.found) {
        err_text = "产品编号:" + rec.product_id + " 不存在，请联系生产管理员添加！";
        ctx.log->info(shown_text(err_text));
        return 2;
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
    if (dispatched > total) return 3;
    if (sum > dispatched) return 1;

    rec.overdue = creation_overdue(rec);
    rec.Material_overdue = material_overdue(rec.promise_date, rec.promised_date);
    if (rec.plan_state == "做账") rec.group_name = "保障组";

    // A department without a visited bit would put the task where no department list finds it
    // (a user row that vanished after login reads as department 0).
    if (department_bit(did) == 0) {
        ctx.log->info("addTark 用户" + q.opuser + "的部门编号" + std::to_string(did) + "无效");
        return -1;
    }

    const auto now = ctx.clock->now();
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
    console(kInsertPlan);
    NewRow row = insert_with_newest_id(ctx, *ctx.db, kInsertPlan, params, "[plan]");
    if (row.insert_error) {
        ctx.log->info("addTark Exec Error: " + *row.insert_error);
        return -1;
    }
    if (row.scan_error) ctx.log->info("addTark scan Error: " + *row.scan_error);
    if (row.id <= 0) return 0;
    try {
        insert_history(ctx, row.id, time_text(ctx.clock->now()), q.opuser, kHistoryCreated);
    } catch (const db::Error& e) {
        ctx.log->info(std::string("addTark Exec Error: ") + e.what());
        return -1;
    }
    return 0;
}

}  // namespace

NewRow insert_with_newest_id(core::Context& ctx, db::Statements& db, std::string_view insert_sql,
                             const db::Params& params, std::string_view table) {
    std::optional<db::Writer> own;
    db::Statements* on = &db;
    if (on == static_cast<db::Statements*>(ctx.db)) {
        try {
            own.emplace(ctx.db->writer());
        } catch (const db::Error& e) {
            NewRow out;
            out.insert_error = e.what();
            return out;
        }
        on = &*own;
    }
    std::lock_guard lk(ctx.tasks->mu);
    return insert_reading_newest_id(*on, ctx.db->dialect(), insert_sql, params, table);
}

void insert_history(core::Context& ctx, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence) {
    insert_history(*ctx.db, id, op_time, op_user, sentence);
}

void insert_history(db::Statements& db, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence) {
    db.exec("insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)",
            {id, op_time, op_user, sentence});
}

void addTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "addTark", core::TraceTo::Console);
    auto q = json::decode<AddTarkReq>(req.body);
    AddTarkResp resp;
    resp.r = create_task(ctx, q, resp.err_text);
    res.body = json::encode(resp);
}

}  // namespace tark::tasks
