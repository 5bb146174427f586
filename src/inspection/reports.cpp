#include "inspection/reports.h"

#include <functional>

#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/replace_rows.h"
#include "core/rows_by_id.h"
#include "core/trace.h"
#include "inspection/inspection_state.h"
#include "inspection/templates.h"
#include "platform/db/db.h"
#include "platform/json/json.h"
#include "platform/log.h"

namespace tark::inspection {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;

constexpr db::Query kTemplatesOf{"get_report_multi_template",
                                 "select [data] from [inspection_template] where [p_name]=?"};
constexpr db::Query kBasisOf{
    "get_basis_from_pname",
    "select [ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en] from [ibase] where [p_name_cn]=?"};
// The submissions' statements, each run under the submitting handler's name.
constexpr db::Query kUnitDelete{"", "delete from [inspection_report] where [p_name]=? and [serial]=?"};
constexpr db::Query kUnitInsert{
    "",
    "insert into [inspection_report] ([time],[p_name],[inspection_node],[serial],[fin_result],"
    "[non_conformity_treatment],[inspector],[auditor],[data]) values (?,?,?,?,?,?,?,?,?)"};
constexpr db::Query kLedgerDelete{"del_ledger", "delete from [inspection_report] where [ID]=?"};

std::string today(const core::Context& ctx) { return format_local(ctx.clock->now(), "%Y-%m-%d"); }

// Stores one row per unit in place of the units' earlier reports, and queues the units for their
// PDFs once they are all stored. `count` units, the i-th built by `unit(i)`, one at a time so
// that memory does not grow with their number. `name`, the submitting handler, prefixes the log
// text of a failure.
Outcome store_reports(core::Context& ctx, std::string_view name, size_t count,
                      const std::function<report_multi_template(size_t)>& unit) {
    const db::Query del = kUnitDelete.as(name);
    const db::Query insert = kUnitInsert.as(name);
    // Each statement is printed once for the whole submission, before its first unit.
    db::echo(del);
    db::echo(insert);
    const bool stored = core::logged(ctx, std::string(name) + " Exec Error: ", core::LogAt::Info, [&] {
        // A unit loses its earlier report only together with the whole submission coming in.
        // Every delete comes before the first insert, so a serial named twice keeps both rows.
        core::replace_rows(
            *ctx.db, count,
            [&](db::Tx& tx, size_t i) {
                auto u = unit(i);
                tx.exec(del.text, {u.p_name_cn, u.serial_sets});
            },
            [&](db::Tx& tx) {
                for (size_t i = 0; i < count; ++i) {
                    auto u = unit(i);
                    tx.exec(insert.text, {u.time, u.p_name_cn, u.inspection_node, u.serial_sets, u.fin_result,
                                          u.non_conformity_treatment, u.Inspector, u.Auditor, json::encode(u)});
                }
            });
    });
    if (!stored) return Outcome::failed();
    // Queued only after the commit: the PDF loop writes its file names to these rows, which must
    // exist by then, and a full queue must not hold the transaction open.
    for (size_t i = 0; i < count; ++i) ctx.inspection->g_report_data.push(unit(i));
    return Outcome::done();
}

void fill_form(core::Context& ctx, const get_report_multi_template_req& q, report_multi_template& form) {
    std::vector<std::string> templates;
    const bool read =
        core::query_rows(ctx, kTemplatesOf, {q.p_name}, [&](db::Rows& rows) { templates.push_back(rows.text(0)); });
    // Without a template row the form stays empty, even for a product that has a basis.
    if (!read || templates.empty()) return;
    std::vector<Inspection_info> items;
    for (const auto& text : templates) {
        auto more = decode_items(text);
        items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    form = blank_form(items, get_basis_from_pname(ctx, q.p_name), today(ctx), q.opuser);
}

Outcome store_one_report(core::Context& ctx, const post_report_req& q) {
    // Naming an auditor dates the audit now, whatever date came with it.
    const std::string audit_time = q.data.Auditor.empty() ? q.data.Audit_time : today(ctx);
    return store_reports(ctx, "post_report_s", 1, [&](size_t) {
        report_multi_template u = q.data;
        u.Audit_time = audit_time;
        return u;
    });
}

void list_ledger(const core::Context& ctx, const get_ledger_req& q, get_ledger_resp& resp) {
    core::ListQuery lq("get_ledger", "[inspection_report]",
                       "[ID],[time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],"
                       "[inspector],[auditor],[file],[data],[file_en]",
                       q.index, q.count, false, core::kShowConsole);
    add_contains(lq.where, "[p_name]", q.p_name);
    // The node is one of a few fixed words, so it matches whole: "入库" must not find "退库".
    if (!q.node.empty()) lq.where.add("[inspection_node]=?", {q.node});
    // The node alone is a group of the counts the schema keeps; a name has to be matched row by row.
    if (q.p_name.empty()) lq.kept_counts = "[inspection_report_count]";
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

// The report's PDFs and attachments stay on disk, still downloadable by their names.
Outcome delete_ledger_rows(core::Context& ctx, const del_ledger_req& q) {
    return core::delete_rows(ctx, kLedgerDelete, q.ids, &get_ledger_resp_d::id, core::PrintEach::Request);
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
    ibase found;
    if (!core::query_rows(ctx, kBasisOf, {p_name_cn}, [&](db::Rows& rows) {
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
    core::serve(ctx, req, res, {"get_report_multi_template", TraceTo::Console, Caller::Online}, fill_form);
}

// Not the common form: the decoded report is moved into its units rather than copied, since a
// submission may name thousands of serials and be as large as its body may be.
void post_report_m(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "post_report", TraceTo::Console);
    auto q = json::decode<post_report_req>(req.body);
    core::CommonResp resp;
    Outcome o = Outcome::failed();
    if (core::caller_passes(ctx, Caller::Online, q.opuser, q.opuser_uuid)) {
        auto units = ReportUnits::split(std::move(q.data));
        o = units ? store_reports(ctx, "post_report", units->size(), [&](size_t i) { return units->unit(i); })
                  : Outcome::failed(1);
    }
    core::apply(o, resp);
    res.body = json::encode(resp);
}

void post_report_s(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"post_report_s", TraceTo::Console, Caller::Online}, store_one_report);
}

void get_ledger(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_ledger", TraceTo::Console, Caller::Online}, list_ledger);
}

void del_ledger(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"del_ledger", TraceTo::Console, Caller::Online}, delete_ledger_rows);
}

}  // namespace tark::inspection
