/*
 * Serves the program-file rows of [plan_file]: a paged list, a keyed import, deletes, and two
 * uploads that store a file and then record its name and times on its row. A successful upload
 * update puts a signal on file_ch. sync_file_cache_step, on the loop's thread, first loads the
 * whole table into file_cache. After that, each signal makes it reload only the rows whose op_time
 * is above the watermark file_cache_time, which load_into_cache raises as it reads. The uploads
 * set op_time to the current local time, and that is how their rows come back in the next reload.
 */
#include "basic_data/program_files.h"

#include "basic_data/basic_data_state.h"
#include "basic_data/keyed_rows.h"
#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::basic_data {

namespace {

using core::Caller;
using core::LogAt;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The full load of the cache, and the reload of the rows changed since the watermark.
constexpr db::Query kCacheLoad{
    "sync_file_cache",
    "select [ID],[p_id],[p_name],[plan_name],[process_file],[filing_time],[project_file],[p_filing_time],"
    "[op_time] from [plan_file] order by ID asc"};
// The reload's "> ?" is strict, so rows whose op_time equals the watermark are not read again.
constexpr db::Query kCacheReload{
    "sync_file_cache",
    "select [ID],[p_id],[p_name],[plan_name],[process_file],[filing_time],[project_file],[p_filing_time],"
    "[op_time] from [plan_file] where [op_time] > ? order by ID asc"};
constexpr const char* kListColumns =
    "[ID],[p_id],[p_name],[plan_name],[process_file],[filing_user],[filing_time],[project_file],[p_filing_time]";
// The import looks a row up by product number and plan name, then updates it or inserts one. Only
// the look-up is left unmarked; both writes are Silent.
constexpr KeyedRows kImportRows{
    {"import_plan_file", "select [ID] from [plan_file] where [p_id]=? and [plan_name]=?"},
    {"import_plan_file", "update [plan_file] set [p_id]=?,[p_name]=?,[plan_name]=? where [ID]=?", Echo::Silent},
    {"import_plan_file", "insert into [plan_file] ([p_id],[p_name],[plan_name]) values (?,?,?)", Echo::Silent}};
constexpr db::Query kDeleteRow{"del_pf", "delete from [plan_file] where [ID]=?"};
// Of the two uploads only the project file's shows its update.
constexpr db::Query kProcessFileUpdate{
    "upload_process_file",
    "update [plan_file] set [process_file]=?,[filing_user]=?,[filing_time]=?,[op_time]=? where [ID]=?", Echo::Silent};
constexpr db::Query kProjectFileUpdate{
    "upload_project_file", "update [plan_file] set [project_file]=?,[p_filing_time]=?,[op_time]=? where [ID]=?"};

// Stores every readable row of `load` in the cache and raises the watermark to the largest op_time
// seen. Answers false when the statement failed.
bool load_into_cache(core::Context& ctx, const db::Query& load, const db::Params& params) {
    // The cache and its watermark live in the shared basic-data state, changed only from the
    // loop's thread.
    BasicDataState& st = *ctx.basic;
    return core::query_rows(ctx, load, params, [&](db::Rows& rows) {
        plan_file f;
        f.ID = rows.i32(0);
        f.P_id = rows.text(1);
        f.P_name = rows.text(2);
        f.Plan_name = rows.text(3);
        f.Plan_process_file = rows.text(4);
        f.Filing_time = rows.text(5);
        f.Project_file = rows.text(6);
        f.P_filing_time = rows.text(7);
        std::string op_time = rows.text(8);
        // Rows come in ID order, since both statements order by ID asc.
        std::string key = file_cache_key(f.P_id, f.Plan_name);
        st.file_cache.store(key, std::move(f));
        // The watermark compares op_time as text and only ever rises; a row with an empty op_time
        // never raises it.
        if (op_time > st.file_cache_time) st.file_cache_time = std::move(op_time);
    });
}

}  // namespace

void reply_upload(http::Response& res, int32_t ret) {
    upload_resp resp;
    resp.ret = ret;
    res.body = json::encode(resp) + "\n";
}

void signal_file_change(core::Context& ctx) { ctx.basic->file_ch.try_push(1); }

bool save_upload(core::Context& ctx, http::Response& res, const core::UploadInput& in, const core::UploadTarget& to) {
    // NoFile replies -1 and Failed replies 0. Both answer false because the reply is already
    // written and the route must stop.
    switch (core::store_upload(ctx, in, to)) {
        case core::Stored::NoFile:
            reply_upload(res, -1);
            return false;
        case core::Stored::Failed:
            reply_upload(res, 0);
            return false;
        case core::Stored::Done:
            break;
    }
    return true;
}

void record_upload(core::Context& ctx, http::Response& res, const db::Query& update, const db::Params& params) {
    // The signal is sent only after the update succeeds; a failed update changed no op_time, so a
    // reload would find nothing new.
    if (core::logged(ctx, std::string(update.name) + " exec err:", LogAt::Error, [&] { ctx.db->exec(update, params); }))
        signal_file_change(ctx);
    reply_upload(res, 0);
}

Outcome list_program_files(const core::Context& ctx, const get_pf_Req& q, get_pf_Resp& resp) {
    core::ListQuery lq("get_pf", "[plan_file]", kListColumns, q.index, q.count, false);
    add_contains(lq.where, "[p_id]", q.p_id);
    add_contains(lq.where, "[plan_name]", q.plan_name);
    // The page statement is shown on the console and in the log, under page_label.
    lq.show_page = core::kShowConsole | core::kShowLog;
    lq.page_label = "最终的sql=======";
    const core::ListRead read = core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& rows, plan_file& f) {
        f.ID = rows.i32(0);
        f.P_id = rows.text(1);
        f.P_name = rows.text(2);
        f.Plan_name = rows.text(3);
        f.Plan_process_file = rows.text(4);
        f.Filing_user = rows.text(5);
        f.Filing_time = rows.text(6);
        f.Project_file = rows.text(7);
        f.P_filing_time = rows.text(8);
    });
    // When the page read fails, the row count is not logged.
    if (!read.paged) return Outcome::failed();
    ctx.log->info("循环总条数:" + std::to_string(resp.data.size()));
    return Outcome::done();
}

Outcome import_program_rows(const core::Context& ctx, const std::vector<plan_info>& data) {
    return import_keyed_rows(
        ctx, kImportRows, data,
        [](const plan_info& e) {
            // The look-up's two placeholders, product number then plan name.
            return db::Params{e.P_id, e.Plan_name};
        },
        [](const plan_info& e) {
            // The values written to the row, in the insert's column order.
            return db::Params{e.P_id, e.P_name, e.Plan_name};
        });
}

Outcome delete_program_rows(const core::Context& ctx, const del_pf_req& q) {
    return core::delete_rows(ctx, kDeleteRow, q.ids, &plan_file::ID, core::PrintEach::Row);
}

void get_pf(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The reply is printed on the console and logged as well, refusals included.
    core::Trace t(ctx, "get_pf", TraceTo::Console);
    auto q = json::decode<get_pf_Req>(req.body);
    get_pf_Resp resp;
    if (core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid)) list_program_files(ctx, q, resp);
    std::string text = json::encode(resp);
    console("打印的值为：------------" + text);
    ctx.log->info("打印的值为：------------" + text);
    res.body = std::move(text);
}

void import_plan_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The busy flag is taken before the body is read, so this route keeps its own course.
    core::Trace t(ctx, "import_plan_file", TraceTo::Console);
    import_plan_file_Resp resp;
    core::apply(import_alone<import_plan_file_Req>(ctx, "import_plan_file", ctx.basic->import_pf_busy, req.body,
                                                   import_program_rows),
                resp);
    res.body = json::encode(resp);
}

void del_pf(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<del_pf_resp>(ctx, req, res, {"del_pf", TraceTo::Console, Caller::SysUser}, delete_program_rows);
}

void upload_process_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "upload_process_file", TraceTo::Log);
    core::UploadInput in = core::read_upload(req);
    // The filing user comes from the request; only the process-file upload records one.
    const std::string filing_user = in.value(req, "filing_user");
    if (!save_upload(ctx, res, in, {"upload", core::TraceTo::Log})) return;

    // One clock reading gives both the filing date (day only) and op_time (full local date and
    // time), so both agree.
    const auto now = ctx.clock->now();
    record_upload(ctx, res, kProcessFileUpdate,
                  {in.name, filing_user, format_local(now, "%Y-%m-%d"), local_datetime(now), in.id});
}

void upload_project_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "upload_project_file", TraceTo::Console);
    core::UploadInput in = core::read_upload(req);
    // The id is printed before the file is stored, so it shows even when storing fails.
    console("id: " + std::to_string(in.id));
    if (!save_upload(ctx, res, in, {"upload", core::TraceTo::Console})) return;

    const auto now = ctx.clock->now();
    record_upload(ctx, res, kProjectFileUpdate, {in.name, format_local(now, "%Y-%m-%d"), local_datetime(now), in.id});
}

bool sync_file_cache_step(core::Context& ctx) {
    BasicDataState& st = *ctx.basic;
    // Until a full load succeeds, each step retries it and takes no signals; the signals stay
    // queued.
    if (!st.file_cache_loaded) {
        st.file_cache_loaded = load_into_cache(ctx, kCacheLoad, {});
        return st.file_cache_loaded;
    }
    // No waiting signal answers false, so the loop pauses.
    if (!st.file_ch.try_pop()) return false;
    // A failed reload spends its signal: the rows come with the reload of a later signal.
    load_into_cache(ctx, kCacheReload, {st.file_cache_time});
    // Answers true even when the reload failed, since a signal was spent.
    return true;
}

}  // namespace tark::basic_data
