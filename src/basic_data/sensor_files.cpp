#include "basic_data/sensor_files.h"

#include "basic_data/basic_data_state.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "core/query_rows.h"
#include "platform/busy_flag.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "platform/db/where.h"
#include "platform/text.h"

namespace tark::basic_data {

namespace {

db::Where ds_filter(const get_ds_req& q) {
    db::Where w;
    db::add_contains(w, "[p_id]", q.p_id);
    db::add_contains(w, "[p_name]", q.p_name);
    return w;
}

}  // namespace

std::string download_ds_name(const http::Request& req) {
    const std::string_view type = req.header("Content-Type");
    std::string err;
    auto form = http::parse_multipart(type, req.body, err);
    return http::plain_file_name(http::form_value(req, form ? &*form : nullptr, "id"));
}

void get_ds(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "get_ds", core::TraceTo::Log);
    auto q = json::decode<get_ds_req>(req.body);
    get_ds_resp resp;
    auto reply = [&] {
        resp.total = static_cast<int64_t>(resp.data->size());
        res.body = json::encode(resp);
    };
    if (!core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        ctx.log->info("用户" + q.opuser + "不在线");
        return reply();
    }

    const db::Where w = ds_filter(q);
    const db::Params& params = w.params;
    std::string sql = "SELECT [ID],[p_id],[p_name],[serial_num],[file],[archive_user],[archive_time] FROM [ds_file]";
    if (!w.empty()) sql += " where " + w.sql;
    sql += " order by [ID] desc";
    ctx.log->info(sql);
    if (!core::query_rows(ctx, "get_ds", sql, params, [&](db::Rows& rows) {
            ds_file f;
            f.ID = rows.i32(0);
            f.P_id = rows.text(1);
            f.P_name = rows.text(2);
            f.Serial_num = rows.text(3);
            f.File = rows.text(4);
            f.Archive_user = rows.text(5);
            f.Archive_time = rows.text(6);
            resp.data->push_back(std::move(f));
        }))
        resp.data->clear();
    reply();
}

void import_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "import_ds_file", core::TraceTo::Log);
    import_ds_file_Resp resp;
    auto reply = [&](int32_t r) {
        resp.r = r;
        res.body = json::encode(resp);
    };
    BusyFlag busy(ctx.basic->import_ds_busy);
    if (!busy.held()) return reply(1);

    auto q = json::decode<import_ds_file_Req>(req.body);
    if (!core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return reply(-1);

    constexpr const char* kLookUp = "select [ID] from [ds_file] where [p_id]=? and [serial_num]=?";
    for (const auto& e : q.data) {
        auto id = core::find_row_id(ctx, kLookUp, {e.P_id, e.Serial_num}, kLookUp);
        if (!id) return reply(-1);
        const std::string now = local_datetime(ctx.clock->now());
        try {
            if (*id != 0)
                ctx.db->exec("update [ds_file] set [p_id]=?,[p_name]=?,[serial_num]=?,[op_time]=? where [ID]=?",
                             {e.P_id, e.P_name, e.Serial_num, now, *id});
            else
                ctx.db->exec("insert into [ds_file] ([p_id],[p_name],[serial_num],[op_time]) values (?,?,?,?)",
                             {e.P_id, e.P_name, e.Serial_num, now});
        } catch (const db::Error& err) {
            ctx.log->info(std::string("import_ds_file Exec Error: ") + err.what());
            return reply(-1);
        }
    }
    reply(0);
}

void del_ds(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "del_ds", core::TraceTo::Log);
    auto q = json::decode<del_ds_req>(req.body);
    del_ds_resp resp;
    resp.r = core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)
                 ? core::delete_rows(ctx, "del_ds", "delete from [ds_file] where [ID]=?", q.ids, &ds_file::ID,
                                     core::PrintEach::Row)
                 : -1;
    res.body = json::encode(resp);
}

void upload_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "upload_ds_file", core::TraceTo::Log);
    core::UploadInput in = core::read_upload(req);
    const std::string archive_user = in.value(req, "archive_user");
    if (!save_upload(ctx, res, in, {"upload_ds", core::TraceTo::Log})) return;

    const auto now = ctx.clock->now();
    constexpr const char* kUpdate =
        "update [ds_file] set [file]=?,[archive_user]=?,[archive_time]=?,[op_time]=? where [ID]=?";
    console(kUpdate);
    record_upload(ctx, res, "upload_ds_file", kUpdate,
                  {in.name, archive_user, format_local(now, "%Y-%m-%d"), local_datetime(now), in.id});
}

void download_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    const std::string name = download_ds_name(req);
    if (name.empty()) return;
    res.set_header("Content-Type", "application/octet-stream");
    core::serve_stored_file(ctx, res, "upload_ds", name);
}

}  // namespace tark::basic_data
