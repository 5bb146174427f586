#include "inspection/reports.h"

#include <functional>

#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "inspection/inspection_state.h"
#include "inspection/templates.h"
#include "platform/db/db.h"
#include "platform/json/json.h"
#include "platform/log.h"

namespace tark::inspection {

namespace {

std::string today(const core::Context& ctx) { return format_local(ctx.clock->now(), "%Y-%m-%d"); }

// Stores one row per unit in place of the units' earlier reports, and queues the units for their
// PDFs once they are all stored. `count` units, the i-th built by `unit(i)`, one at a time so
// that memory does not grow with their number. `name` prefixes the log text of a failure.
int32_t store_reports(core::Context& ctx, const char* name, size_t count,
                      const std::function<report_multi_template(size_t)>& unit) {
    constexpr const char* kDelete = "delete from [inspection_report] where [p_name]=? and [serial]=?";
    constexpr const char* kInsert =
        "insert into [inspection_report] ([time],[p_name],[inspection_node],[serial],[fin_result],"
        "[non_conformity_treatment],[inspector],[auditor],[data]) values (?,?,?,?,?,?,?,?,?)";
    console(kDelete);
    console(kInsert);
    try {
        // A unit loses its earlier report only together with the whole submission coming in.
        auto tx = ctx.db->begin();
        // Every delete comes before the first insert, so a serial named twice keeps both rows.
        for (size_t i = 0; i < count; ++i) {
            auto u = unit(i);
            try {
                tx.exec(kDelete, {u.p_name_cn, u.serial_sets});
            } catch (const db::Error&) {
                // Its outcome is not looked at; the inserts decide.
            }
        }
        for (size_t i = 0; i < count; ++i) {
            auto u = unit(i);
            tx.exec(kInsert, {u.time, u.p_name_cn, u.inspection_node, u.serial_sets, u.fin_result,
                              u.non_conformity_treatment, u.Inspector, u.Auditor, json::encode(u)});
        }
        tx.commit();
    } catch (const db::Error& e) {
        ctx.log->info(std::string(name) + " Exec Error: " + e.what());
        return -1;
    }
    // Queued only after the commit: the PDF loop writes its file names to these rows, which must
    // exist by then, and a full queue must not hold the transaction open.
    for (size_t i = 0; i < count; ++i) ctx.inspection->g_report_data.push(unit(i));
    return 0;
}

}  // namespace

std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        size_t cut = text.find(',');
        parts.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

const char* item_mark(std::string_view fail_list, std::string_view serial) {
    if (fail_list.empty()) return kItemPassed;
    for (const auto& s : split_commas(fail_list))
        if (s == serial) return kItemFailed;
    return kItemPassed;
}

std::optional<ReportUnits> ReportUnits::split(report_multi_template report) {
    ReportUnits units;
    units.serials_ = split_commas(report.serial_sets);
    // Every count is checked before any unit is built: a mismatch must leave nothing half done.
    units.results_.resize(report.inspection_data.size());
    units.failed_.resize(report.inspection_data.size());
    for (size_t j = 0; j < report.inspection_data.size(); ++j) {
        Inspection_info_ex& item = report.inspection_data[j];
        if (!item.result.empty()) {
            units.results_[j] = split_commas(item.result);
            if (units.results_[j].size() != units.serials_.size()) return std::nullopt;
        }
        std::string().swap(item.result);
        if (!item.serial_sets.empty())
            for (auto& s : split_commas(item.serial_sets)) units.failed_[j].insert(std::move(s));
    }
    std::string().swap(report.serial_sets);
    units.base_ = std::move(report);
    return units;
}

report_multi_template ReportUnits::unit(size_t i) const {
    report_multi_template u = base_;
    u.serial_sets = serials_[i];
    for (size_t j = 0; j < u.inspection_data.size(); ++j) {
        Inspection_info_ex& item = u.inspection_data[j];
        if (!results_[j].empty()) item.result = results_[j][i];
        item.if_ok = failed_[j].count(serials_[i]) ? kItemFailed : kItemPassed;
    }
    return u;
}

std::optional<std::vector<report_multi_template>> split_report_per_unit(const report_multi_template& report) {
    auto units = ReportUnits::split(report);
    if (!units) return std::nullopt;
    std::vector<report_multi_template> all;
    all.reserve(units->size());
    for (size_t i = 0; i < units->size(); ++i) all.push_back(units->unit(i));
    return all;
}

report_multi_template blank_form(const std::vector<Inspection_info>& items, const ibase& basis, const std::string& date,
                                 const std::string& inspector) {
    report_multi_template form;
    form.time = date;
    form.Inspector = inspector;
    form.p_name_cn = basis.p_name_cn;
    form.p_name_en = basis.p_name_en;
    form.p_ibase_cn = basis.p_ibase_cn;
    form.p_ibase_en = basis.p_ibase_en;
    form.inspection_data.reserve(items.size());
    for (const auto& it : items) {
        Inspection_info_ex ex;
        ex.inspection_items_cn = it.inspection_items_cn;
        ex.inspection_items_en = it.inspection_items_en;
        ex.inspection_rs_cn = it.inspection_rs_cn;
        ex.inspection_rs_en = it.inspection_rs_en;
        ex.inspection_scheme_cn = it.inspection_scheme_cn;
        ex.inspection_scheme_en = it.inspection_scheme_en;
        ex.inspection_type = it.inspection_type;
        ex.result_contain = it.result_contain;
        form.inspection_data.push_back(std::move(ex));
    }
    return form;
}

ibase get_basis_from_pname(core::Context& ctx, const std::string& p_name_cn) {
    constexpr const char* kSql =
        "select [ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en] from [ibase] where [p_name_cn]=?";
    console(kSql);
    ibase found;
    if (!core::query_rows(ctx, "get_basis_from_pname", kSql, {p_name_cn}, [&](db::Rows& rows) {
            ibase b;
            b.id = rows.i64(0);
            b.p_name_cn = rows.text(1);
            b.p_name_en = rows.text(2);
            b.p_ibase_cn = rows.text(3);
            b.p_ibase_en = rows.text(4);
            found = std::move(b);
        }))
        return {};
    return found;
}

void get_report_multi_template(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_report_multi_template", core::TraceTo::Console);
    auto q = json::decode<get_report_multi_template_req>(req.body);
    report_multi_template form;
    if (core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        constexpr const char* kSql = "select [data] from [inspection_template] where [p_name]=?";
        console(kSql);
        std::vector<std::string> templates;
        const bool read = core::query_rows(ctx, "get_report_multi_template", kSql, {q.p_name},
                                           [&](db::Rows& rows) { templates.push_back(rows.text(0)); });
        // Without a template row the form stays empty, even for a product that has a basis.
        if (read && !templates.empty()) {
            std::vector<Inspection_info> items;
            for (const auto& text : templates) {
                auto more = decode_items(text);
                items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
            form = blank_form(items, get_basis_from_pname(ctx, q.p_name), today(ctx), q.opuser);
        }
    }
    res.body = json::encode(form);
}

void post_report_m(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "post_report", core::TraceTo::Console);
    auto q = json::decode<post_report_req>(req.body);
    core::CommonResp resp;
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        resp.r = -1;
    } else if (auto units = ReportUnits::split(std::move(q.data))) {
        resp.r = store_reports(ctx, "post_report", units->size(), [&](size_t i) { return units->unit(i); });
    } else {
        resp.r = 1;
    }
    res.body = json::encode(resp);
}

void post_report_s(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "post_report_s", core::TraceTo::Console);
    auto q = json::decode<post_report_req>(req.body);
    core::CommonResp resp;
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        resp.r = -1;
    } else {
        // Naming an auditor dates the audit now, whatever date came with it.
        if (!q.data.Auditor.empty()) q.data.Audit_time = today(ctx);
        resp.r = store_reports(ctx, "post_report_s", 1, [&](size_t) { return q.data; });
    }
    res.body = json::encode(resp);
}

void get_ledger(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_ledger", core::TraceTo::Console);
    auto q = json::decode<get_ledger_req>(req.body);
    get_ledger_resp resp;
    if (core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        core::ListQuery lq("get_ledger", "[inspection_report]",
                           "[ID],[time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],"
                           "[inspector],[auditor],[file],[data],[file_en]",
                           q.index, q.count, false, core::kShowConsole);
        add_contains(lq.where, "[p_name]", q.p_name);
        // The node is one of a few fixed words, so it matches whole: "入库" must not find "退库".
        if (!q.node.empty()) lq.where.add("[inspection_node]=?", {q.node});
        core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, get_ledger_resp_d& d) {
            d.id = r.i64(0);
            d.time = r.text(1);
            d.p_name_cn = r.text(2);
            d.inspection_node = r.text(3);
            d.serial = r.text(4);
            d.fin_result = r.text(5);
            d.non_conformity_treatment = r.text(6);
            d.Inspector = r.text(7);
            d.Auditor = r.text(8);
            d.file = r.text(9);
            d.data = r.text(10);
            d.file_en = r.text(11);
        });
    }
    res.body = json::encode(resp);
}

void del_ledger(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "del_ledger", core::TraceTo::Console);
    auto q = json::decode<del_ledger_req>(req.body);
    core::CommonResp resp;
    // The report's PDFs and attachments stay on disk, still downloadable by their names.
    resp.r = core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)
                 ? core::delete_rows(ctx, "del_ledger", "delete from [inspection_report] where [ID]=?", q.ids,
                                     &get_ledger_resp_d::id, core::PrintEach::Request)
                 : -1;
    res.body = json::encode(resp);
}

}  // namespace tark::inspection
