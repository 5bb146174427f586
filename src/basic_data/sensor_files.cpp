/*
 * Serves the ds_file table: listing, importing and deleting rows, and uploading and downloading
 * each row's stored file in upload_ds. The list and delete routes go through core::serve, which
 * decodes the body, checks the caller and encodes the reply around the area functions here. Import
 * runs its own course through import_alone and the import_ds_busy flag. An upload first saves the
 * file and then writes its name, user and dates into the row of the given ID, and a download reads
 * a stored file back from the same directory.
 */
#include "basic_data/sensor_files.h"

#include "basic_data/basic_data_state.h"
#include "basic_data/keyed_rows.h"
#include "basic_data/products.h"
#include "core/handler.h"
#include "core/query_rows.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/db/where.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::basic_data {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The column order here fixes the row indices 0 to 6 that list_sensor_files reads, so a change to
// one must be made in both.
constexpr const char* kList =
    "SELECT [ID],[p_id],[p_name],[serial_num],[file],[archive_user],[archive_time] FROM [ds_file]";
// This is appended after the optional where clause, so the highest IDs come first.
constexpr const char* kListOrder = " order by [ID] desc";
// These are the select by (p_id, serial_num), the update of the found row by ID, and the insert.
// The update takes the insert's four values plus an ID.
constexpr KeyedRows kImportRows{
    {"import_ds_file", "select [ID] from [ds_file] where [p_id]=? and [serial_num]=?"},
    {"import_ds_file", "update [ds_file] set [p_id]=?,[p_name]=?,[serial_num]=?,[op_time]=? where [ID]=?",
     Echo::Silent},
    {"import_ds_file", "insert into [ds_file] ([p_id],[p_name],[serial_num],[op_time]) values (?,?,?,?)",
     Echo::Silent}};
constexpr db::Query kDeleteRow{"del_ds", "delete from [ds_file] where [ID]=?"};
// The placeholder order is file name, user, archive date, op_time, then ID, and upload_ds_file
// passes its values in that order.
constexpr db::Query kFileUpdate{
    "upload_ds_file", "update [ds_file] set [file]=?,[archive_user]=?,[archive_time]=?,[op_time]=? where [ID]=?"};

}  // namespace

std::string download_ds_name(const http::Request& req) {
    const std::string_view type = req.header("Content-Type");
    std::string err;
    // A body that is not multipart leaves `form` empty. Null is then passed and the lookup still
    // runs, and `err` is never read.
    auto form = http::parse_multipart(type, req.body, err);
    return http::plain_file_name(http::form_value(req, form ? &*form : nullptr, "id"));
}

void list_sensor_files(const core::Context& ctx, const get_ds_req& q, get_ds_resp& resp) {
    // The filter's SQL text is spliced into the statement while its values stay bound. With no
    // filter the statement is kList followed by " order by [ID] desc".
    const db::Where w = sap_filter(q.p_id, q.p_name);
    std::string sql = kList;
    if (!w.empty()) sql += " where " + w.sql;
    sql += kListOrder;
    // The list writes its statement to the log file, not to the console.
    ctx.log->info(sql);
    std::vector<ds_file>& files = *resp.data;
    // On failure the rows already read are dropped, so a half-read list answers [] with total 0.
    if (!core::query_rows(ctx, db::Query{"get_ds", sql, Echo::Silent}, w.params, [&](db::Rows& rows) {
            ds_file f;
            f.ID = rows.i32(0);
            f.P_id = rows.text(1);
            f.P_name = rows.text(2);
            f.Serial_num = rows.text(3);
            f.File = rows.text(4);
            f.Archive_user = rows.text(5);
            f.Archive_time = rows.text(6);
            files.push_back(std::move(f));
        }))
        files.clear();
    // The list is not paged, so the total is the number of rows returned, and `index` and `count`
    // are ignored.
    resp.total = static_cast<int64_t>(files.size());
}

Outcome import_sensor_rows(const core::Context& ctx, const std::vector<ds_info>& data) {
    return import_keyed_rows(
        ctx, kImportRows, data,
        [](const ds_info& e) {
            // The key matches the select's two placeholders. P_name is not part of it, so a
            // renamed product overwrites its existing row.
            return db::Params{e.P_id, e.Serial_num};
        },
        [&](const ds_info& e) {
            // The time is read separately for each element, so rows of one import may get
            // different op_time values.
            return db::Params{e.P_id, e.P_name, e.Serial_num, local_datetime(ctx.clock->now())};
        });
}

Outcome delete_sensor_rows(const core::Context& ctx, const del_ds_req& q) {
    return core::delete_rows(ctx, kDeleteRow, q.ids, &ds_file::ID, core::PrintEach::Row);
}

void get_ds(core::Context& ctx, const http::Request& req, http::Response& res) {
    // get_ds_resp has no `r`, so a refused caller gets `data` as [] and `total` 0.
    core::serve(ctx, req, res, {"get_ds", TraceTo::Log, Caller::OnlineLogged}, list_sensor_files);
}

void import_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The busy flag is taken before the body is read, so this route keeps its own course.
    core::Trace t(ctx, "import_ds_file", TraceTo::Log);
    import_ds_file_Resp resp;
    core::apply(import_alone<import_ds_file_Req>(ctx, "import_ds_file", ctx.basic->import_ds_busy, req.body,
                                                 import_sensor_rows),
                resp);
    res.body = json::encode(resp);
}

void del_ds(core::Context& ctx, const http::Request& req, http::Response& res) {
    // Only an online system user may delete. Anyone else gets `r` -1 with no rows touched.
    core::serve<del_ds_resp>(ctx, req, res, {"del_ds", TraceTo::Log, Caller::SysUser}, delete_sensor_rows);
}

void upload_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "upload_ds_file", TraceTo::Log);
    core::UploadInput in = core::read_upload(req);
    const std::string archive_user = in.value(req, "archive_user");
    // save_upload is given the response, and on false this handler adds nothing more to it.
    if (!save_upload(ctx, res, in, {"upload_ds", core::TraceTo::Log})) return;

    // One clock reading feeds both values, so archive_time (the date only) and op_time (the full
    // date and time) agree.
    const auto now = ctx.clock->now();
    record_upload(ctx, res, kFileUpdate,
                  {in.name, archive_user, format_local(now, "%Y-%m-%d"), local_datetime(now), in.id});
}

void download_ds_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    const std::string name = download_ds_name(req);
    // With no usable name the response stays empty, with no body and no content type.
    if (name.empty()) return;
    res.set_header("Content-Type", "application/octet-stream");
    core::serve_stored_file(ctx, res, "upload_ds", name);
}

}  // namespace tark::basic_data
