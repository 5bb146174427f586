#include "basic_data/product_import.h"

#include <optional>

#include "basic_data/basic_data_state.h"
#include "core/bulk_request.h"
#include "core/csv_export.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/busy_flag.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::basic_data {

namespace {

constexpr const char* kLookUp = "select [ID] from [sap] where [p_id]=?";

// The id of the product `p_id`: the last row the look-up returns, 0 for none; nullopt when the
// look-up failed (logged with `log_prefix` and the statement as it would read with the number in
// place of its parameter, so the failing product can be found in the log).
std::optional<int64_t> look_up_id(const core::Context& ctx, db::Statements& db, const std::string& p_id,
                                  const std::string& log_prefix) {
    return core::find_row_id(ctx, db, kLookUp, {p_id},
                             log_prefix + "select [ID] from [sap] where [p_id]='" + p_id + "'");
}

// The rows of a product import in one transaction. A failure stops the import but undoes nothing,
// so the rows before it are committed as well; false (logged under `name`) when the commit failed.
bool commit_rows(core::Context& ctx, db::Tx& tx, const char* name) {
    try {
        tx.commit();
        return true;
    } catch (const db::Error& e) {
        ctx.log->info(std::string(name) + " Exec Error: " + e.what());
        return false;
    }
}

// A transaction for an import that writes rows; nullopt (logged under `name`) when none opened.
std::optional<db::Tx> begin_rows(core::Context& ctx, const char* name) {
    try {
        return ctx.db->begin();
    } catch (const db::Error& e) {
        ctx.log->info(std::string(name) + " Exec Error: " + e.what());
        return std::nullopt;
    }
}

// Stored plans of 35 steps are about a kilobyte; the reader's buffer grows if one is longer.
constexpr size_t kPlanTextBytes = 4096;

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

void import_plan_t(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_plan_t", core::TraceTo::Console);
    json::Staged<import_plan_t_Req> in(req.body);
    import_plan_t_resp resp;
    auto reply = [&](int32_t r) {
        resp.r = r;
        res.body = json::encode(resp);
    };
    const auto caller_ok = [&](const import_plan_t_Req& q) {
        return core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid);
    };
    if (!core::decode_for_caller(ctx, "import_plan_t", in, caller_ok)) return reply(-1);
    auto& q = in.record();

    // Every plan is checked before any row is written, so a refused file leaves the master as it was.
    for (const auto& e : q.data) {
        std::string parse_error;
        PlanCheck c = check_plan_steps(e.Process, &parse_error);
        if (c == PlanCheck::Ok) continue;
        if (c == PlanCheck::HoursInvalid) console(parse_error);
        resp.err_text = plan_check_message(c, e.P_id);
        return reply(1);
    }

    if (q.data.empty()) return reply(0);
    auto tx = begin_rows(ctx, "import_plan_t");
    if (!tx) return reply(-1);
    std::vector<int64_t> ids;
    ids.reserve(q.data.size());
    for (const auto& e : q.data) {
        auto id = look_up_id(ctx, *tx, e.P_id, "import_plan_t ");
        if (!id) return reply(-1);
        ids.push_back(*id);
    }

    int32_t r = 0;
    for (size_t i = 0; i < q.data.size(); ++i) {
        plan_t plan = std::move(q.data[i]);
        plan.ID = ids[i];
        const std::string data = json::encode(plan);
        try {
            if (plan.ID != 0)
                tx->exec("update [sap] set [p_id]=?,[p_name]=?,[data]=? where [ID]=?",
                         {plan.P_id, plan.P_name, data, plan.ID});
            else
                tx->exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)", {plan.P_id, plan.P_name, data});
        } catch (const db::Error& e) {
            ctx.log->info(std::string("import_plan_t Exec Error: ") + e.what());
            r = -1;
            break;
        }
    }
    if (!commit_rows(ctx, *tx, "import_plan_t")) r = -1;
    reply(r);
}

void import_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_p", core::TraceTo::Console);
    import_p_resp resp;
    BusyFlag busy(ctx.basic->import_p_busy);
    if (!busy.held()) {
        resp.r = 1;
        res.body = json::encode(resp);
        return;
    }
    auto q = json::decode<import_p_Req>(req.body);
    if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) {
        resp.r = -1;
    } else if (!q.data.empty()) {
        auto tx = begin_rows(ctx, "import_p");
        if (!tx) resp.r = -1;
        for (size_t i = 0; tx && i < q.data.size(); ++i) {
            const auto& e = q.data[i];
            auto id = look_up_id(ctx, *tx, e.P_id, "");
            if (!id) {
                resp.r = -1;
                break;
            }
            try {
                // An existing product keeps its plan, and with it the names the plan was written with.
                if (*id != 0)
                    tx->exec("update [sap] set [p_id]=?,[p_name]=? where [ID]=?", {e.P_id, e.P_name, *id});
                else
                    tx->exec("insert into [sap] ([p_id],[p_name]) values (?,?)", {e.P_id, e.P_name});
            } catch (const db::Error& err) {
                ctx.log->info(std::string("import_p Exec Error: ") + err.what());
                resp.r = -1;
                break;
            }
        }
        if (tx && !commit_rows(ctx, *tx, "import_p")) resp.r = -1;
    }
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
        try {
            auto rows = ctx.db->query(sql, params);
            db::BlockReader r(rows, kPlanTextBytes);
            w.row(product_csv_headers());
            // Rows go to the file as they are read, through buffers reused for every row, so an
            // export of the whole master holds one row in memory at a time.
            StepColumns steps;
            while (r.next()) {
                try {
                    r.i64(0);
                    std::string_view p_id = r.text(1), p_name = r.text(2);
                    unpack_plan_data(r.text(3), steps);
                    w.field(p_id);
                    w.field(p_name);
                } catch (const db::ScanError& e) {
                    ctx.log->error(std::string("export_sap scan Error ") + e.what());
                    continue;
                }
                for (const std::string& cell : steps) w.field(cell);
                w.end_row();
            }
        } catch (const db::Error& e) {
            ctx.log->error(std::string("export_sap Query err:") + e.what());
            // A statement may fail while its rows are fetched, after the headers and some rows
            // went out; a failed statement answers no rows, so the file goes back to its BOM.
            w.rewind_to_bom();
        }
    });
    if (!written) return;
    exportTarkResp resp;
    resp.fileId = name;
    res.body = json::encode(resp);
}

}  // namespace tark::basic_data
