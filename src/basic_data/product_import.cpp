#include "basic_data/product_import.h"

#include <optional>

#include "basic_data/basic_data_state.h"
#include "basic_data/keyed_rows.h"
#include "core/bulk_request.h"
#include "core/csv_export.h"
#include "core/query_rows.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/log.h"

namespace tark::basic_data {

namespace {

constexpr KeyedRows kPlans{"import_plan_t", kProductId, kUpdateProduct, kInsertProduct};
// A name import writes only the two names: an existing product keeps its plan.
constexpr KeyedRows kNames{"import_p", kProductId, "update [sap] set [p_id]=?,[p_name]=? where [ID]=?",
                           "insert into [sap] ([p_id],[p_name]) values (?,?)"};

// The id of the product `p_id`: the last row the look-up returns, 0 for none; nullopt when the
// look-up failed (logged with `log_prefix` and the statement as it would read with the number in
// place of its parameter, so the failing product can be found in the log).
std::optional<int64_t> look_up_id(const core::Context& ctx, db::Statements& db, const std::string& p_id,
                                  const std::string& log_prefix) {
    return core::find_row_id(ctx, db, kProductId, {p_id},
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

import_plan_t_resp import_plans(core::Context& ctx, import_plan_t_Req& q) {
    import_plan_t_resp resp;
    // Every plan is checked before any row is written, so a refused file leaves the master as it was.
    for (const auto& e : q.data) {
        std::string parse_error;
        PlanCheck c = check_plan_steps(e.Process, &parse_error);
        if (c == PlanCheck::Ok) continue;
        if (c == PlanCheck::HoursInvalid) console(shown_text(parse_error));
        resp.err_text = plan_check_message(c, e.P_id);
        resp.r = 1;
        return resp;
    }
    if (q.data.empty()) return resp;

    // The look-up pass, then the writing pass, each statement by itself: a failed look-up writes
    // nothing, a failed write keeps the rows written before it.
    std::vector<int64_t> ids(q.data.size(), 0);
    if (!db::run_steps(*ctx.db, q.data.size(), [&](size_t i, db::Statements& db) {
            auto id = look_up_id(ctx, db, q.data[i].P_id, "import_plan_t ");
            if (id) ids[i] = *id;
            return id.has_value();
        })) {
        resp.r = -1;
        return resp;
    }
    if (!db::run_steps(*ctx.db, q.data.size(), [&](size_t i, db::Statements& db) {
            plan_t plan = q.data[i];
            plan.ID = ids[i];
            return write_keyed_row(ctx, db, kPlans, plan.ID, {plan.P_id, plan.P_name, json::encode(plan)});
        }))
        resp.r = -1;
    return resp;
}

int32_t import_products(core::Context& ctx, const std::vector<p_sap_ref>& data) {
    // Each element's look-up and write, each statement by itself; the first failure stops the rest.
    const bool all = db::run_steps(*ctx.db, data.size(), [&](size_t i, db::Statements& db) {
        const auto& e = data[i];
        auto id = look_up_id(ctx, db, e.P_id, "");
        return id && write_keyed_row(ctx, db, kNames, *id, {e.P_id, e.P_name});
    });
    return all ? 0 : -1;
}

void import_plan_t(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_plan_t", core::TraceTo::Console);
    json::Staged<import_plan_t_Req> in(req.body);
    const auto caller_ok = [&](const import_plan_t_Req& q) {
        return core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid);
    };
    import_plan_t_resp resp;
    if (core::decode_for_caller(ctx, "import_plan_t", in, caller_ok))
        resp = import_plans(ctx, in.record());
    else
        resp.r = -1;
    res.body = json::encode(resp);
}

void import_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_p", core::TraceTo::Console);
    import_p_resp resp;
    resp.r = import_alone<import_p_Req>(ctx, "import_p", ctx.basic->import_p_busy, req.body, import_products);
    res.body = json::encode(resp);
}

void export_sap(core::Context& ctx, const http::Request& req, http::Response& res) {
    const std::string name = core::export_file_name(ctx);
    core::Trace t(ctx, "export_sap", core::TraceTo::Console);
    const bool written = core::write_csv_export(ctx, t, "export_sap", ctx.dir("file") + "/" + name, [&](CsvWriter& w) {
        auto q = json::decode<get_p_Req>(req.body);
        if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return;
        db::Params params;
        const std::string where = sap_filter(q.p_id, q.p_name, params);
        std::string sql = "select [ID],[p_id],[p_name],[data] from [sap]";
        if (!where.empty()) sql += " where " + where;
        sql += " order by ID asc";
        console(sql);
        w.row(product_csv_headers());
        // Rows go to the file as they are read, through buffers reused for every row, so an
        // export of the whole master holds one row in memory at a time.
        StepColumns steps;
        const bool read = core::stream_rows(ctx, "export_sap", sql, params, kPlanTextBytes, [&](db::BlockReader& r) {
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
