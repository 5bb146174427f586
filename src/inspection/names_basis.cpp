#include "inspection/names_basis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/bulk_request.h"
#include "core/csv_export.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "inspection/inspection_state.h"
#include "platform/csv.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::inspection {

namespace {

constexpr const char* kIbaseCols = "[ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]";
constexpr const char* kIbaseInsert =
    "insert into [ibase] ([p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]) "
    "values (?,?,?,?,?,?)";

db::Params ibase_texts(const ibase& b) {
    return {b.p_name_cn, b.p_name_en, b.p_ibase_cn, b.p_ibase_en, b.p_categories, b.p_sub};
}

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

// The ID of the last row `sql` returns (0 for none); nullopt when the look-up failed, which is
// logged as "<name> get user cnt err:<error>".
std::optional<int64_t> find_last_id(core::Context& ctx, const char* name, const char* sql, const std::string& key) {
    console(sql);
    int64_t id = 0;
    try {
        auto rows = ctx.db->query(sql, {key});
        while (rows.next()) id = rows.i64(0);
    } catch (const db::Error& e) {
        ctx.log->error(std::string(name) + " get user cnt err:" + e.what());
        return std::nullopt;
    }
    return id;
}

void queue_basis_change(core::Context& ctx, const std::string& opuser, const std::string& p_name, const char* word) {
    ibase_op_history h;
    h.op_user = opuser;
    h.p_name = p_name;
    h.op_context = word;
    ctx.inspection->g_ibase_op_ch.push(std::move(h));
}

int32_t post_imn_row(core::Context& ctx, const postimn_req& q) {
    if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return -1;
    auto found = find_last_id(ctx, "postimn", "select [ID] from [imn] where [imn_cn]=?", q.data.imn_cn);
    if (!found) return -1;
    const char* sql = nullptr;
    db::Params params{q.data.imn_cn, q.data.imn_en};
    if (*found == 0) {
        sql = "insert into [imn] ([imn_cn],[imn_en]) values (?,?)";
    } else {
        // The row named by the client is updated, not the one found: an id of 0 changes nothing.
        sql = "update [imn] set [imn_cn]=?,[imn_en]=? where [ID]=?";
        params.emplace_back(q.data.id);
    }
    console(sql);
    try {
        ctx.db->exec(sql, params);
    } catch (const db::Error& e) {
        ctx.log->info(std::string("postimn Exec Error: ") + e.what());
        return -1;
    }
    return 0;
}

int32_t post_ibase_row(core::Context& ctx, const postibase_req& q) {
    if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return -1;
    auto found = find_last_id(ctx, "postibase", "select [ID] from [ibase] where [p_name_cn]=?", q.data.p_name_cn);
    if (!found) return -1;
    const char* sql = kIbaseInsert;
    db::Params params = ibase_texts(q.data);
    if (*found != 0) {
        sql =
            "update [ibase] set [p_name_cn]=?,[p_name_en]=?,[p_ibase_cn]=?,[p_ibase_en]=?,[p_categories]=?,"
            "[p_sub]=? where [ID]=?";
        params.emplace_back(*found);
    }
    console(sql);
    try {
        ctx.db->exec(sql, params);
    } catch (const db::Error& e) {
        ctx.log->info(std::string("postibase Exec Error: ") + e.what());
        return -1;
    }
    queue_basis_change(ctx, q.opuser, q.data.p_name_cn, *found == 0 ? kHistoryAdded : kHistoryUpdated);
    return 0;
}

int32_t import_ibase_rows(core::Context& ctx, const import_ibase_req& q) {
    if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return -1;
    constexpr const char* kDelete = "delete from [ibase] where [p_name_cn]=?";
    console(kDelete);
    console(kIbaseInsert);
    for (const auto& b : q.data) {
        try {
            // Replacing a product's rows is all or nothing: a failed insert keeps its old rows.
            auto tx = ctx.db->begin();
            try {
                tx.exec(kDelete, {b.p_name_cn});
            } catch (const db::Error&) {
                // Its outcome is not looked at; the insert decides.
            }
            tx.exec(kIbaseInsert, ibase_texts(b));
            tx.commit();
        } catch (const db::Error& e) {
            ctx.log->info(std::string("import_ibase Exec Error: ") + e.what());
            return -1;
        }
        queue_basis_change(ctx, q.opuser, b.p_name_cn, kHistoryAdded);
    }
    return 0;
}

}  // namespace

void reply_export(core::Context& ctx, const http::Request& req, http::Response& res, const char* name,
                  const std::function<void(CsvWriter& w, const get_ibase_req& q)>& fill) {
    const std::string file_name = core::export_file_name(ctx);
    core::Trace t(ctx, name, core::TraceTo::Console);
    const bool written = core::write_csv_export(ctx, t, name, ctx.dir("file") + "/" + file_name,
                                                [&](CsvWriter& w) { fill(w, json::decode<get_ibase_req>(req.body)); });
    if (!written) return;
    export_file_resp resp;
    resp.fileId = file_name;
    res.body = json::encode(resp);
}

void postimn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "postimn", core::TraceTo::Console);
    core::CommonResp resp;
    resp.r = post_imn_row(ctx, json::decode<postimn_req>(req.body));
    res.body = json::encode(resp);
}

void get_imn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_imn", core::TraceTo::Console);
    auto q = json::decode<get_imn_req>(req.body);
    get_imn_resp resp;
    if (core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) {
        auto lq =
            list_query("get_imn", "[imn]", "[ID],[imn_cn],[imn_en]", "[imn_cn]", q.f_name, q.index, q.count, true);
        core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, imn& m) {
            m.id = r.i64(0);
            m.imn_cn = r.text(1);
            m.imn_en = r.text(2);
        });
    }
    res.body = json::encode(resp);
}

void del_imn(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "del_imn", core::TraceTo::Console);
    auto q = json::decode<del_imn_req>(req.body);
    core::CommonResp resp;
    resp.r = core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)
                 ? core::delete_rows(ctx, "del_imn", "delete from [imn] where [ID]=?", q.ids, &imn::id,
                                     core::PrintEach::Request)
                 : -1;
    res.body = json::encode(resp);
}

void postibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "postibase", core::TraceTo::Console);
    core::CommonResp resp;
    resp.r = post_ibase_row(ctx, json::decode<postibase_req>(req.body));
    res.body = json::encode(resp);
}

void import_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_ibase", core::TraceTo::Console);
    core::CommonResp resp;
    json::Staged<import_ibase_req> in(req.body);
    const auto caller_ok = [&](const import_ibase_req& q) {
        return core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid);
    };
    resp.r = core::decode_for_caller(ctx, "import_ibase", in, caller_ok) ? import_ibase_rows(ctx, in.record()) : -1;
    res.body = json::encode(resp);
}

void get_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_ibase", core::TraceTo::Console);
    auto q = json::decode<get_ibase_req>(req.body);
    get_ibase_resp resp;
    if (core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) {
        auto lq = list_query("get_ibase", "[ibase]", kIbaseCols, "[p_name_cn]", q.p_name, q.index, q.count, false);
        core::read_list_page(ctx, lq, resp.total, resp.data, scan_ibase);
    }
    res.body = json::encode(resp);
}

void export_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    reply_export(ctx, req, res, "export_ibase", [&](CsvWriter& w, const get_ibase_req& q) {
        if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return;
        db::Where where;
        db::add_contains(where, "[p_name_cn]", q.p_name);
        std::string sql = std::string("select ") + kIbaseCols + " from [ibase]";
        if (!where.empty()) sql += " where " + where.sql;
        sql += " order by ID desc";
        console(sql);
        w.row({"产品型号及名称(中)", "产品型号及名称(英)", "检验依据(中)", "检验依据(英)", "产品大类", "产品小类"});
        // Rows go to the file as they are read, so a large basis is never held in memory.
        const bool read = core::query_rows(ctx, "export_ibase", sql, where.params, [&](db::Rows& rows) {
            ibase b;
            scan_ibase(rows, b);
            w.row({b.p_name_cn, b.p_name_en, b.p_ibase_cn, b.p_ibase_en, b.p_categories, b.p_sub});
        });
        // It may fail while its rows are fetched, after some went out; a failed statement answers
        // no rows, so the file goes back to its byte-order mark (the header goes with them).
        if (!read) w.rewind_to_bom();
    });
}

void del_ibase(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "del_ibase", core::TraceTo::Console);
    auto q = json::decode<del_ibase_req>(req.body);
    core::CommonResp resp;
    resp.r = core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)
                 ? core::delete_rows(ctx, "del_ibase", "delete from [ibase] where [ID]=?", q.ids, &ibase::id,
                                     core::PrintEach::Request)
                 : -1;
    res.body = json::encode(resp);
}

void get_p_name_options(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_p_name_options", core::TraceTo::Console);
    auto q = json::decode<get_p_name_options_req>(req.body);
    get_p_name_options_resp resp;
    if (core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        constexpr const char* kSql = "select [p_name_cn] from [ibase] order by ID desc";
        console(kSql);
        if (!core::query_rows(ctx, "get_p_name_options", kSql, {},
                              [&](db::Rows& rows) { resp.data.push_back(rows.text(0)); }))
            resp.data.clear();
    }
    res.body = json::encode(resp);
    console(res.body);
}

}  // namespace tark::inspection
