#include "core/operation_log.h"

#include <utility>

#include "core/list_page.h"
#include "core/csv_export.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr const char* kBadFilter = "the user-name filter is not a list of quoted names";

// The statement text shown in a log line when the filter could not be read: it names no value.
constexpr const char* kBadFilterCount = "select count(ID) from [operation_log] where [username] in (...)";

// "[username] in (?,?)" for the names, "" for no filter.
std::string filter_condition(const std::vector<std::string>& names, db::Params& params) {
    if (names.empty()) return "";
    std::string cond = "[username] in (";
    for (size_t i = 0; i < names.size(); ++i) {
        cond += i ? ",?" : "?";
        params.push_back(names[i]);
    }
    return cond + ")";
}

}  // namespace

std::optional<std::vector<std::string>> parse_user_filter(std::string_view text) {
    std::vector<std::string> names;
    if (text.empty()) return names;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && is_blank(text[i])) ++i;
    };
    skip();
    if (i >= text.size() || text[i] != '(') return std::nullopt;
    ++i;
    for (;;) {
        skip();
        if (i >= text.size() || text[i] != '\'') return std::nullopt;
        ++i;
        std::string name;
        for (;;) {
            if (i >= text.size()) return std::nullopt;  // unterminated name
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    name.push_back('\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            name.push_back(text[i++]);
        }
        names.push_back(std::move(name));
        skip();
        if (i >= text.size()) return std::nullopt;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != ')') return std::nullopt;
        ++i;
        break;
    }
    skip();
    if (i != text.size()) return std::nullopt;
    return names;
}

void add_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "add_operation_log", TraceTo::Log);
    // The server's clock, whatever the client's says.
    const std::string now = local_datetime(ctx.clock->now());
    auto q = json::decode<AddOperationLogReq>(req.body);
    AddOperationLogResp resp;
    if (!checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
        resp.r = -1;
    } else {
        const char* sql = "insert into [operation_log] ([username],[operation],[operation_time]) values (?,?,?)";
        console(sql);
        try {
            ctx.db->exec(sql, {q.opuser, q.operation, now});
            resp.r = 0;
        } catch (const db::Error& e) {
            ctx.log->info(std::string("add_operation_log Exec Error: ") + e.what());
            resp.r = -1;
        }
    }
    res.body = json::encode(resp);
}

void get_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "get_operation_log", TraceTo::Log);
    auto q = json::decode<GetOperationLogReq>(req.body);
    GetOperationLogResp resp;
    if (checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) {
        auto names = parse_user_filter(q.username);
        if (!names) {
            ctx.log->error(std::string("get_operation_log query ") + kBadFilterCount + " err:" + kBadFilter);
        } else {
            ListQuery lq;
            lq.name = "get_operation_log";
            lq.where = filter_condition(*names, lq.where_params);
            lq.count_sql = "select count(ID) from [operation_log] ";
            if (!lq.where.empty()) lq.count_sql += "where " + lq.where;
            lq.cols = "[ID],[username],[operation],[operation_time]";
            lq.table = "[operation_log]";
            lq.index = q.index;
            lq.count = q.count;
            lq.ascending = false;  // newest first
            read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, LogInfo& e) {
                e.id = r.i64(0);
                e.username = r.text(1);
                e.operation = r.text(2);
                e.operation_time = r.text(3);
            });
        }
    }
    res.body = json::encode(resp);
}

void del_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "del_operation_log", TraceTo::Log);
    auto q = json::decode<DelOperationLogReq>(req.body);
    DelOperationLogResp resp;
    if (!checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) {
        resp.r = -1;
    } else {
        try {
            ctx.db->exec("delete from [operation_log] where [ID]=?", {q.id});
            resp.r = 0;
        } catch (const db::Error& e) {
            ctx.log->error(std::string("del_operation_log Exec err:") + e.what());
            resp.r = -1;
        }
    }
    res.body = json::encode(resp);
}

void get_operation_log_user(Context& ctx, const http::Request&, http::Response& res) {
    Trace t(ctx, "get_operation_log_user", TraceTo::Log);
    GetOperationLogUserResp resp;
    const char* sql = "select distinct username from [operation_log] ";
    console(sql);
    try {
        auto rows = ctx.db->query(sql);
        while (rows.next()) {
            try {
                resp.data.push_back(rows.text(0));
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string("get_operation_log_user scan Error ") + e.what());
            }
        }
        resp.r = 0;
    } catch (const db::Error& e) {
        ctx.log->error(std::string("get_operation_log_user Query err:") + e.what());
        resp.r = -1;
        resp.data.clear();
    }
    res.body = json::encode(resp);
}

namespace {
// The header and the rows of the export, as they are read. Answers the error of a failed query.
std::optional<std::string> write_log_rows(Context& ctx, const GetOperationLogReq& q, CsvWriter& w) {
    auto names = parse_user_filter(q.username);
    if (!names) return std::string(kBadFilter);
    db::Params params;
    std::string where = filter_condition(*names, params);
    std::string sql = "select [ID],[username],[operation],[operation_time] from [operation_log] ";
    if (!where.empty()) sql += "where " + where + " ";
    sql += "order by ID desc";
    console(sql);
    try {
        auto rows = ctx.db->query(sql, params);
        db::BlockReader r(rows);
        w.row({"用户名", "操作时间", "操作记录"});
        while (r.next()) {
            try {
                r.i64(0);
                w.row({r.text(1), r.text(3), r.text(2)});
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string("export_operation_log scan Error ") + e.what());
            }
        }
    } catch (const db::Error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}
}  // namespace

void export_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "export_operation_log", TraceTo::Log);
    // Each export writes a file of its own and renames it onto the one name, so two exports at
    // once never leave a mixed file and a client fetching it always gets one whole export.
    // Rows go to the file as they are read: the log grows without bound, memory must not.
    std::optional<std::string> query_error;
    const bool written = write_csv_export(
        ctx, t, "export_operation_log", ctx.dir("file") + "/" + kOperationLogExportName, [&](CsvWriter& w) {
            auto q = json::decode<GetOperationLogReq>(req.body);
            // A refused caller gets the byte-order mark alone.
            if (!checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return;
            query_error = write_log_rows(ctx, q, w);
            if (!query_error) return;
            ctx.log->error("export_operation_log Query err:" + *query_error);
            // A failed export leaves the file empty.
            w.truncate();
        });
    if (!written) return;
    if (query_error) {
        t.cancel();
        return;
    }
    download_file_Resp resp;
    resp.fileId = kOperationLogExportName;
    res.body = json::encode(resp);
}

}  // namespace tark
