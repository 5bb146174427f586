#include "basic_data/product_import.h"

#include <optional>

#include "basic_data/basic_data_state.h"
#include "basic_data/keyed_rows.h"
#include "core/csv_export.h"
#include "core/handler.h"
#include "core/query_rows.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/log.h"

namespace tark::basic_data {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The imports print their look-ups and write silently.
constexpr KeyedRows kPlans{{"import_plan_t", kProductIdText},
                           {"import_plan_t", kUpdateProductText, Echo::Silent},
                           {"import_plan_t", kInsertProductText, Echo::Silent}};
// A name import writes only the two names: an existing product keeps its plan.
constexpr KeyedRows kNames{{"import_p", kProductIdText},
                           {"import_p", "update [sap] set [p_id]=?,[p_name]=? where [ID]=?", Echo::Silent},
                           {"import_p", "insert into [sap] ([p_id],[p_name]) values (?,?)", Echo::Silent}};

// The id of the product `p_id` by the look-up of `sql`: the last row it returns, 0 for none;
// nullopt when the look-up failed (logged with `log_prefix` and the statement as it would read with
// the number in place of its parameter, so the failing product can be found in the log).
std::optional<int64_t> look_up_id(const core::Context& ctx, db::Statements& db, const KeyedRows& sql,
                                  const std::string& p_id, const std::string& log_prefix) {
    return core::find_row_id(ctx, db, sql.look_up, {p_id},
                             log_prefix + "select [ID] from [sap] where [p_id]='" + p_id + "'");
}

// What the reader's buffers first hold: each grows to the longest value of its column (a stored
// plan of 35 steps is about a kilobyte), and a buffer larger than its values costs on every row.
constexpr size_t kPlanTextBytes = 64;

}  // namespace

const std::vector<std::string>& product_csv_headers() {
    static const std::vector<std::string> headers = [] {
        std::vector<std::string> h{"产品编号", "产品名称"};
        for (size_t k = 1; k <= kPlanSteps; ++k) {
            h.push_back("工序" + std::to_string(k));
            h.push_back("工时" + std::to_string(k));
        }
        return h;
    }();
    return headers;
}

Outcome import_plans(core::Context& ctx, const import_plan_t_Req& q) {
    // Every plan is checked before any row is written, so a refused file leaves the master as it was.
    for (const auto& e : q.data) {
        std::string parse_error;
        PlanCheck c = check_plan_steps(e.Process, &parse_error);
        if (c == PlanCheck::Ok) continue;
        if (c == PlanCheck::HoursInvalid) console(shown_text(parse_error));
        return Outcome::failed(1, plan_check_message(c, e.P_id));
    }
    if (q.data.empty()) return Outcome::done();

    // The look-up pass, then the writing pass, each statement by itself: a failed look-up writes
    // nothing, a failed write keeps the rows written before it.
    std::vector<int64_t> ids(q.data.size(), 0);
    if (!db::run_steps(*ctx.db, q.data.size(), [&](size_t i, db::Statements& db) {
            auto id = look_up_id(ctx, db, kPlans, q.data[i].P_id, "import_plan_t ");
            if (id) ids[i] = *id;
            return id.has_value();
        }))
        return Outcome::failed();
    if (!db::run_steps(*ctx.db, q.data.size(), [&](size_t i, db::Statements& db) {
            plan_t plan = q.data[i];
            plan.ID = ids[i];
            return write_keyed_row(ctx, db, kPlans, plan.ID, {plan.P_id, plan.P_name, json::encode(plan)});
        }))
        return Outcome::failed();
    return Outcome::done();
}

Outcome import_products(core::Context& ctx, const std::vector<p_sap_ref>& data) {
    // Each element's look-up and write, each statement by itself; the first failure stops the rest.
    const bool all = db::run_steps(*ctx.db, data.size(), [&](size_t i, db::Statements& db) {
        const auto& e = data[i];
        auto id = look_up_id(ctx, db, kNames, e.P_id, "");
        return id && write_keyed_row(ctx, db, kNames, *id, {e.P_id, e.P_name});
    });
    return all ? Outcome::done() : Outcome::failed();
}

void import_plan_t(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<import_plan_t_resp>(
        ctx, req, res, {"import_plan_t", TraceTo::Console, Caller::SysUser, core::Decode::CallerFirst}, import_plans);
}

void import_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The busy flag is taken before the body is read, so this route keeps its own course.
    core::Trace t(ctx, "import_p", TraceTo::Console);
    import_p_resp resp;
    core::apply(import_alone<import_p_Req>(ctx, "import_p", ctx.basic->import_p_busy, req.body, import_products), resp);
    res.body = json::encode(resp);
}

void export_sap(core::Context& ctx, const http::Request& req, http::Response& res) {
    const std::string name = core::export_file_name(ctx);
    // The reply is a file written beside it, and no body at all when the file cannot be made.
    core::Trace t(ctx, "export_sap", TraceTo::Console);
    const bool written = core::write_csv_export(ctx, t, "export_sap", ctx.dir("file") + "/" + name, [&](CsvWriter& w) {
        auto q = json::decode<get_p_Req>(req.body);
        if (!core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid)) return;
        db::Params params;
        const std::string where = sap_filter(q.p_id, q.p_name, params);
        std::string sql = "select [ID],[p_id],[p_name],[data] from [sap]";
        if (!where.empty()) sql += " where " + where;
        sql += " order by ID asc";
        w.row(product_csv_headers());
        // Rows go to the file as they are read, through buffers reused for every row, so an
        // export of the whole master holds one row in memory at a time.
        StepColumns steps;
        const bool read =
            core::stream_rows(ctx, db::Query{"export_sap", sql}, params, kPlanTextBytes, [&](db::BlockReader& r) {
                r.i64(0);
                std::string_view p_id = r.text(1), p_name = r.text(2);
                unpack_plan_data(r.text(3), steps);
                w.field(p_id);
                w.field(p_name);
                for (const std::string& cell : steps) w.field(cell);
                w.end_row();
            });
        // A statement may fail while its rows are fetched, after the headers and some rows went
        // out; a failed statement answers no rows, so the file goes back to its BOM.
        if (!read) w.rewind_to_bom();
    });
    if (!written) return;
    exportTarkResp resp;
    resp.fileId = name;
    res.body = json::encode(resp);
}

}  // namespace tark::basic_data
