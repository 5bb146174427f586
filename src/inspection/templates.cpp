/*
 * Serves product inspection templates and the operation histories of templates and of bases. A
 * template is the JSON text of an Inspection_info list, stored in inspection_template under its
 * product name. Saving replaces the product's rows in one transaction and then queues a history
 * entry on g_inspection_op_ch. do_inspection_op_history and do_ibase_op_history write such
 * entries, and one History value per table lets a single writer and a single lister serve both.
 * Export writes CSV whose header is widened to the longest result list.
 */
#include "inspection/templates.h"

#include <algorithm>

#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/replace_rows.h"
#include "core/rows_by_id.h"
#include "inspection/inspection_state.h"
#include "inspection/names_basis.h"
#include "platform/csv.h"
#include "platform/db/db.h"
#include "platform/json/json.h"
#include "platform/log.h"

namespace tark::inspection {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// What tells the two histories apart.
struct History {
    // The writer's insert, run silently; its name is the prefix of the writer's log text.
    db::Query insert;
    const char* lister;  // "get_ibase_op_history": prefix of the list's log texts
    // Pasted into list_history's SQL text as it stands, so it holds a fixed bracketed table name
    // and never request text.
    const char* table;
};
constexpr History kBasisHistory{
    {"do_ibase_op_history", "insert into [ibase_op_history] ([username],[p_name],[context],[op_time]) values (?,?,?,?)",
     Echo::Silent},
    "get_ibase_op_history",
    "[ibase_op_history]"};
constexpr History kTemplateHistory{{"do_inspection_op_history",
                                    "insert into [inspection_op_history] ([username],[p_name],[context],[op_time]) "
                                    "values (?,?,?,?)",
                                    Echo::Silent},
                                   "get_inspection_op_history",
                                   "[inspection_op_history]"};

// Both statements carry the name post_inspection, so their echo and their failure log appear under
// that handler.
constexpr db::Query kTemplateDelete{"post_inspection", "delete from [inspection_template] where [p_name]=?"};
constexpr db::Query kTemplateInsert{"post_inspection",
                                    "insert into [inspection_template] ([p_name],[data]) values (?,?)"};
constexpr db::Query kTemplateDeleteById{"del_inspection", "delete from [inspection_template] where [ID]=?"};
constexpr db::Query kTemplateExport{"export_inspection", "select [data] from [inspection_template] where [p_name]=?"};

// Failures are logged with the insert's name as prefix and then dropped; the caller learns nothing
// of them.
void write_history(core::Context& ctx, const History& h, ibase_op_history entry) {
    // Stamped when stored, not when queued: the time may run a little behind the change.
    entry.op_time = get_now_string(ctx);
    core::logged(ctx, std::string(h.insert.name) + " Exec Error: ", core::LogAt::Info, [&] {
        // Parameters follow the column order: op_user goes into [username] and op_context into
        // [context].
        ctx.db->exec(h.insert, {entry.op_user, entry.p_name, entry.op_context, entry.op_time});
    });
}

// The optional filter is added as a bound parameter. A failed read answers an empty list, never
// the rows read before the failure.
void list_history(const core::Context& ctx, const History& h, const get_ibase_req& q, get_ibase_op_history_resp& resp) {
    std::string sql = std::string("select [username],[p_name],[context],[op_time] from ") + h.table;
    db::Params params;
    // The product name matches exactly here: a history belongs to one product, not to a search.
    if (!q.p_name.empty()) {
        sql += " where [p_name]=?";
        params.push_back(q.p_name);
    }
    sql += " order by ID desc";
    // The query takes the lister's name, so its log text names the handler that asked.
    if (!core::query_rows(ctx, db::Query{h.lister, sql}, params, [&](db::Rows& rows) {
            ibase_op_history e;
            e.op_user = rows.text(0);
            e.p_name = rows.text(1);
            e.op_context = rows.text(2);
            e.op_time = rows.text(3);
            resp.data.push_back(std::move(e));
        }))
        resp.data.clear();
}

void list_basis_history(const core::Context& ctx, const get_ibase_req& q, get_ibase_op_history_resp& resp) {
    list_history(ctx, kBasisHistory, q, resp);
}

void list_template_history(const core::Context& ctx, const get_ibase_req& q, get_ibase_op_history_resp& resp) {
    list_history(ctx, kTemplateHistory, q, resp);
}

// The delete removes every template row of the product and the insert adds one, so a product that
// had several rows ends with exactly one. The history entry is queued only after the commit; a
// failed save queues nothing.
Outcome save_template(core::Context& ctx, const post_inspection_req& q) {
    db::echo(kTemplateDelete);
    db::echo(kTemplateInsert);
    const bool stored = core::logged(ctx, "post_inspection Exec Error: ", core::LogAt::Info, [&] {
        // The old template goes only together with the new one coming in.
        core::replace_rows(
            *ctx.db, 1, [&](db::Tx& tx, size_t) { tx.exec(kTemplateDelete.text, {q.p_name}); },
            [&](db::Tx& tx) {
                tx.exec(kTemplateInsert.text, {q.p_name, encode_items(q.data)});
            });
    });
    if (!stored) return Outcome::failed();
    ibase_op_history h;
    h.op_user = q.opuser;
    h.p_name = q.p_name;
    h.op_context = kHistoryTemplateSaved;
    // The entry leaves without op_time; write_history stamps it when it is stored.
    ctx.inspection->g_inspection_op_ch.push(std::move(h));
    return Outcome::done();
}

// The name matches by containment through add_contains. A stored text that does not parse reads as
// an empty item list.
void list_templates(const core::Context& ctx, const get_inspection_req& q, get_inspection_resp& resp) {
    core::ListQuery lq("get_inspection", "[inspection_template]", "[ID],[p_name],[data]", q.index, q.count, false,
                       core::kShowConsole);
    add_contains(lq.where, "[p_name]", q.p_name);
    core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, get_inspection_resp_d& d) {
        d.id = r.i64(0);
        d.p_name = r.text(1);
        d.data = decode_items(r.text(2));
    });
}

Outcome delete_templates(core::Context& ctx, const del_inspection_req& q) {
    return core::delete_rows(ctx, kTemplateDeleteById, q.ids, &get_inspection_resp_d::id, core::PrintEach::Request);
}

}  // namespace

std::string encode_items(const std::vector<Inspection_info>& items) { return json::encode(items); }

// When the text does not parse, items is left untouched and false is returned; export_inspection
// relies on this to keep the last row that decodes. A JSON null counts as an empty list and
// succeeds.
bool decode_items_into(std::string_view text, std::vector<Inspection_info>& items) {
    auto doc = json::Document::parse(text);
    if (!doc) return false;
    json::Node root = doc->root();
    if (root.is_null()) {
        items.clear();
        return true;
    }
    return json::detail::read_value(root, items);
}

// A failure shows only as an empty list.
std::vector<Inspection_info> decode_items(std::string_view text) {
    std::vector<Inspection_info> items;
    decode_items_into(text, items);
    return items;
}

// 0 when there are no items; items with 2 and 3 results give 3.
size_t widest_results(const std::vector<Inspection_info>& items) {
    size_t n = 0;
    for (const auto& it : items) n = std::max(n, it.result_contain.size());
    return n;
}

// Seven fixed columns, then a Chinese and an English column for each result, so 3 result columns
// give 13 columns.
std::vector<std::string> template_csv_header(size_t result_columns) {
    std::vector<std::string> h{"检验项目中", "检验项目英", "检验要求中", "检验要求英",
                               "检验方法中", "检验方法英", "结果类型"};
    for (size_t i = 0; i < result_columns; ++i) {
        h.emplace_back("结果（中）");
        h.emplace_back("结果（英）");
    }
    return h;
}

// Not padded: an item with fewer results than the widest gives a row shorter than the header.
std::vector<std::string> template_csv_row(const Inspection_info& item) {
    std::vector<std::string> row{item.inspection_items_cn, item.inspection_items_en,  item.inspection_rs_cn,
                                 item.inspection_rs_en,    item.inspection_scheme_cn, item.inspection_scheme_en,
                                 item.inspection_type};
    for (const auto& r : item.result_contain) {
        row.push_back(r.result_cn);
        row.push_back(r.result_en);
    }
    return row;
}

// Read from ctx.clock, so a set clock fixes the stamp.
std::string get_now_string(const core::Context& ctx) { return local_datetime(ctx.clock->now()); }

void do_ibase_op_history(core::Context& ctx, ibase_op_history entry) {
    write_history(ctx, kBasisHistory, std::move(entry));
}

void do_inspection_op_history(core::Context& ctx, ibase_op_history entry) {
    write_history(ctx, kTemplateHistory, std::move(entry));
}

void post_inspection(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res,
                                  {"post_inspection", TraceTo::Console, Caller::SysUser, core::Decode::CallerFirst},
                                  save_template);
}

void get_inspection(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_inspection", TraceTo::Console, Caller::SysUser}, list_templates);
}

void del_inspection(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"del_inspection", TraceTo::Console, Caller::SysUser},
                                  delete_templates);
}

// A caller that does not pass, an empty p_name or a failed read leaves the CSV with no rows at
// all, not even the header.
void export_inspection(core::Context& ctx, const http::Request& req, http::Response& res) {
    reply_export(ctx, req, res, "export_inspection", [&](CsvWriter& w, const get_ibase_req& q) {
        if (!core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid) || q.p_name.empty()) return;
        std::vector<Inspection_info> items;
        // With several rows of one product the last one that decodes wins.
        if (!core::query_rows(ctx, kTemplateExport, {q.p_name},
                              [&](db::Rows& rows) { decode_items_into(rows.text(0), items); }))
            return;
        // The header is built only after every row is decoded, because its width depends on the
        // widest result list among them.
        w.row(template_csv_header(widest_results(items)));
        for (const auto& it : items) w.row(template_csv_row(it));
    });
}

void get_ibase_op_history(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_ibase_op_history", TraceTo::Console, Caller::SysUser}, list_basis_history);
}

void get_inspection_op_history(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_inspection_op_history", TraceTo::Console, Caller::SysUser}, list_template_history);
}

}  // namespace tark::inspection
