/*
 * Serves the item names (imn) and the inspection basis (ibase) over HTTP: add-or-update keyed by
 * the Chinese name, paged lists filtered by a name fragment, deletion by ids, bulk import, CSV
 * export and the list of model names. Most handlers go through core::serve, which traces on the
 * console, checks the caller and hands the decoded request to one of the anonymous-namespace
 * functions. Each successful basis write pushes an ibase_op_history entry onto g_ibase_op_ch for
 * the history writer; a full queue makes the handler wait. Name writes and deletions queue no
 * history.
 */
#include "inspection/names_basis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/csv_export.h"
#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/replace_rows.h"
#include "core/rows_by_id.h"
#include "core/trace.h"
#include "inspection/inspection_state.h"
#include "platform/csv.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::inspection {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;

// Column positions are relied on: scan_ibase reads 0 to 6 by index, and the export skips 0 and
// writes 1 to 6.
constexpr const char* kIbaseCols = "[ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]";

constexpr db::Query kImnFind{"postimn", "select [ID] from [imn] where [imn_cn]=?"};
constexpr db::Query kImnInsert{"postimn", "insert into [imn] ([imn_cn],[imn_en]) values (?,?)"};
constexpr db::Query kImnUpdate{"postimn", "update [imn] set [imn_cn]=?,[imn_en]=? where [ID]=?"};
constexpr db::Query kImnDelete{"del_imn", "delete from [imn] where [ID]=?"};

constexpr db::Query kIbaseFind{"postibase", "select [ID] from [ibase] where [p_name_cn]=?"};
constexpr db::Query kIbaseInsert{
    "postibase",
    "insert into [ibase] ([p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]) "
    "values (?,?,?,?,?,?)"};
constexpr db::Query kIbaseUpdate{
    "postibase",
    "update [ibase] set [p_name_cn]=?,[p_name_en]=?,[p_ibase_cn]=?,[p_ibase_en]=?,[p_categories]=?,[p_sub]=? where "
    "[ID]=?"};
constexpr db::Query kIbaseDelete{"del_ibase", "delete from [ibase] where [ID]=?"};
// An import first deletes every row of the product's Chinese name, then inserts the new one, so
// each product ends up with exactly one row.
constexpr db::Query kImportDelete{"import_ibase", "delete from [ibase] where [p_name_cn]=?"};
constexpr db::Query kImportInsert = kIbaseInsert.as("import_ibase");
// Newest first, since a higher ID means a later insert.
constexpr db::Query kModelNames{"get_p_name_options", "select [p_name_cn] from [ibase] order by ID desc"};

// Gives the six texts in the placeholder order of kIbaseInsert and of the first six placeholders
// of kIbaseUpdate; an update appends the ID for its seventh.
db::Params ibase_texts(const ibase& b) {
    return {b.p_name_cn, b.p_name_en, b.p_ibase_cn, b.p_ibase_en, b.p_categories, b.p_sub};
}

// What the export's buffers first hold per column; each grows to its longest value.
constexpr size_t kExportTextBytes = 64;

void scan_ibase(db::Rows& r, ibase& b) {
    b.id = r.i64(0);
    b.p_name_cn = r.text(1);
    b.p_name_en = r.text(2);
    b.p_ibase_cn = r.text(3);
    b.p_ibase_en = r.text(4);
    b.p_categories = r.text(5);
    b.p_sub = r.text(6);
}

core::ListQuery list_query(const char* name, const char* table, const char* cols, const char* col,
                           const std::string& filter, int64_t index, int64_t count, bool ascending) {
    core::ListQuery q(name, table, cols, index, count, ascending, core::kShowConsole);
    add_contains(q.where, col, filter);
    return q;
}

// The ID of the last row `find` returns (0 for none); nullopt when the look-up failed, which is
// logged as "<name> get user cnt err:<error>".
std::optional<int64_t> find_last_id(core::Context& ctx, const db::Query& find, const std::string& key) {
    // If several rows share the key, the ID kept is from whichever row the database returns last.
    // The query has no order, so which one that is depends on the database.
    int64_t id = 0;
    try {
        auto rows = ctx.db->query(find, {key});
        while (rows.next()) id = rows.i64(0);
    } catch (const db::Error& e) {
        ctx.log->error(std::string(find.name) + " get user cnt err:" + e.what());
        return std::nullopt;
    }
    return id;
}

// Runs one writing statement; a failure is logged as "<name> Exec Error: <error>" at information
// level.
bool write_row(core::Context& ctx, const db::Query& write, const db::Params& params) {
    // Answers whether the statement ran, so callers can fail the request before queuing any
    // history.
    return core::logged(ctx, std::string(write.name) + " Exec Error: ", core::LogAt::Info,
                        [&] { ctx.db->exec(write, params); });
}

// The entry leaves op_time empty. push may block the handler while the queue is full.
void queue_basis_change(core::Context& ctx, const std::string& opuser, const std::string& p_name, const char* word) {
    ibase_op_history h;
    h.op_user = opuser;
    h.p_name = p_name;
    h.op_context = word;
    ctx.inspection->g_ibase_op_ch.push(std::move(h));
}

Outcome post_imn_row(core::Context& ctx, const postimn_req& q) {
    // A failed look-up fails the request before anything is written.
    auto found = find_last_id(ctx, kImnFind, q.data.imn_cn);
    if (!found) return Outcome::failed();
    // The row named by the client is updated, not the one found: an id of 0 changes nothing.
    const bool written = *found == 0 ? write_row(ctx, kImnInsert, {q.data.imn_cn, q.data.imn_en})
                                     : write_row(ctx, kImnUpdate, {q.data.imn_cn, q.data.imn_en, q.data.id});
    return written ? Outcome::done() : Outcome::failed();
}

void list_imn(const core::Context& ctx, const get_imn_req& q, get_imn_resp& resp) {
    // Names are listed in ascending ID order and filtered on imn_cn by f_name.
    auto lq = list_query("get_imn", "[imn]", "[ID],[imn_cn],[imn_en]", "[imn_cn]", q.f_name, q.index, q.count, true);
    core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, imn& m) {
        m.id = r.i64(0);
        m.imn_cn = r.text(1);
        m.imn_en = r.text(2);
    });
}

Outcome delete_imn(core::Context& ctx, const del_imn_req& q) {
    return core::delete_rows(ctx, kImnDelete, q.ids, &imn::id, core::PrintEach::Request);
}

// Unlike post_imn_row, an update here targets the ID that was found. For example, a name found at
// ID 5 updates row 5, whatever id the client sent.
Outcome post_ibase_row(core::Context& ctx, const postibase_req& q) {
    auto found = find_last_id(ctx, kIbaseFind, q.data.p_name_cn);
    if (!found) return Outcome::failed();
    db::Params params = ibase_texts(q.data);
    // Only an update gets the seventh parameter, the ID for its where clause.
    if (*found != 0) params.emplace_back(*found);
    if (!write_row(ctx, *found == 0 ? kIbaseInsert : kIbaseUpdate, params)) return Outcome::failed();
    // The history entry is queued only after the write succeeded, and says added or updated to
    // match the statement that ran.
    queue_basis_change(ctx, q.opuser, q.data.p_name_cn, *found == 0 ? kHistoryAdded : kHistoryUpdated);
    return Outcome::done();
}

Outcome import_ibase_rows(core::Context& ctx, const import_ibase_req& q) {
    // Each statement is printed once for the whole import, before its first row.
    db::echo(kImportDelete);
    db::echo(kImportInsert);
    // Products are stored one after another. The first failure stops the import: products already
    // replaced stay replaced, and their history entries are already queued. Every product is
    // recorded as added, even when it replaced existing rows.
    for (const auto& b : q.data) {
        const bool stored = core::logged(ctx, "import_ibase Exec Error: ", core::LogAt::Info, [&] {
            // Replacing a product's rows is all or nothing: a failed insert keeps its old rows.
            core::replace_rows(
                *ctx.db, 1, [&](db::Tx& tx, size_t) { tx.exec(kImportDelete.text, {b.p_name_cn}); },
                [&](db::Tx& tx) { tx.exec(kImportInsert.text, ibase_texts(b)); });
        });
        if (!stored) return Outcome::failed();
        queue_basis_change(ctx, q.opuser, b.p_name_cn, kHistoryAdded);
    }
    return Outcome::done();
}

void list_ibase(const core::Context& ctx, const get_ibase_req& q, get_ibase_resp& resp) {
    // Basis rows are listed newest first and filtered on p_name_cn by p_name.
    auto lq = list_query("get_ibase", "[ibase]", kIbaseCols, "[p_name_cn]", q.p_name, q.index, q.count, false);
    core::read_list_page(ctx, lq, resp.total, resp.data, scan_ibase);
}

Outcome delete_ibase(core::Context& ctx, const del_ibase_req& q) {
    return core::delete_rows(ctx, kIbaseDelete, q.ids, &ibase::id, core::PrintEach::Request);
}

}  // namespace

void reply_export(core::Context& ctx, const http::Request& req, http::Response& res, const char* name,
                  const std::function<void(CsvWriter& w, const get_ibase_req& q)>& fill) {
    // The file name is chosen before the trace begins. The request body is decoded only inside
    // fill, while the file is being written.
    const std::string file_name = core::export_file_name(ctx);
    core::Trace t(ctx, name, core::TraceTo::Console);
    const bool written = core::write_csv_export(ctx, t, name, ctx.dir("file") + "/" + file_name,
                                                [&](CsvWriter& w) { fill(w, json::decode<get_ibase_req>(req.body)); });
    // If writing failed, res.body is left untouched and the client gets no fileId.
    if (!written) return;
    export_file_resp resp;
    resp.fileId = file_name;
    res.body = json::encode(resp);
}

void postimn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"postimn", TraceTo::Console, Caller::SysUser}, post_imn_row);
}

void get_imn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_imn", TraceTo::Console, Caller::SysUser}, list_imn);
}

void del_imn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"del_imn", TraceTo::Console, Caller::SysUser}, delete_imn);
}

void postibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res, {"postibase", TraceTo::Console, Caller::SysUser}, post_ibase_row);
}

// The only handler here that passes core::Decode::CallerFirst to serve.
void import_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<core::CommonResp>(ctx, req, res,
                                  {"import_ibase", TraceTo::Console, Caller::SysUser, core::Decode::CallerFirst},
                                  import_ibase_rows);
}

void get_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_ibase", TraceTo::Console, Caller::SysUser}, list_ibase);
}

void export_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    reply_export(ctx, req, res, "export_ibase", [&](CsvWriter& w, const get_ibase_req& q) {
        // A caller that fails the check gets no header and no rows from fill.
        if (!core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid)) return;
        db::Where where;
        db::add_contains(where, "[p_name_cn]", q.p_name);
        // Only fixed column and table text is concatenated; the filter value travels in
        // where.params.
        std::string sql = std::string("select ") + kIbaseCols + " from [ibase]";
        if (!where.empty()) sql += " where " + where.sql;
        sql += " order by ID desc";
        w.row({"产品型号及名称(中)", "产品型号及名称(英)", "检验依据(中)", "检验依据(英)", "产品大类", "产品小类"});
        // Rows go to the file as they are read, streamed from the database (the filter's value
        // too), so a large basis is never held in memory.
        const bool read = core::stream_rows(
            ctx, db::Query{"export_ibase", sql}, where.params, kExportTextBytes, [&](db::BlockReader& r) {
                // Column 0, the ID, is read and dropped: the file carries only the six texts, in
                // the order of the header row.
                r.i64(0);
                w.row({r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6)});
            });
        // It may fail while its rows are fetched, after some went out; a failed statement answers
        // no rows, so the file goes back to its byte-order mark (the header goes with them).
        if (!read) w.rewind_to_bom();
    });
}

void del_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    // Deleting basis rows queues no history entry.
    core::serve<core::CommonResp>(ctx, req, res, {"del_ibase", TraceTo::Console, Caller::SysUser}, delete_ibase);
}

// Prints its reply on the console after the reply is made, before its end line: not the common
// form, whose end line comes with the reply.
void get_p_name_options(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The trace starts before decoding, so its end line comes when this function returns, after
    // the console print.
    core::Trace t(ctx, "get_p_name_options", TraceTo::Console);
    auto q = json::decode<get_p_name_options_req>(req.body);
    get_p_name_options_resp resp;
    // This uses Caller::Online rather than SysUser. A caller that fails gets an empty list, and a
    // query that fails partway clears the names it had already read, so the reply never carries a
    // partial list.
    if (core::caller_passes(ctx, Caller::Online, q.opuser, q.opuser_uuid) &&
        !core::query_rows(ctx, kModelNames, {}, [&](db::Rows& rows) { resp.data.push_back(rows.text(0)); }))
        resp.data.clear();
    res.body = json::encode(resp);
    console(res.body);
}

}  // namespace tark::inspection
