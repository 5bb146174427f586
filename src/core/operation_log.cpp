#include "core/operation_log.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "core/csv_export.h"
#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr const char* kBadFilter = "the user-name filter is not a list of quoted names";

// The count shown in a log line when the filter could not be read: it names no value.
std::string bad_filter_count(const Context& ctx) {
    db::Where w;
    w.sql = "[username] in (...)";
    return db::kept_count_statement(ctx.db->dialect().kind(), "[operation_log_count]", w);
}

using db::Echo;

// The add and the names are shown; the delete and the list's statements run unseen. The export
// shows the statements that read its rows.
constexpr db::Query kInsertEntry{
    "add_operation_log", "insert into [operation_log] ([username],[operation],[operation_time]) values (?,?,?)"};
constexpr db::Query kDeleteEntry{"del_operation_log", "delete from [operation_log] where [ID]=?", Echo::Silent};
constexpr db::Query kLogUsers{"get_operation_log_user", "select distinct username from [operation_log] "};
// The columns scan_entry reads, and the statements that select them.
constexpr const char* kEntryCols = "[ID],[username],[operation],[operation_time]";
constexpr const char* kAllEntries = "select [ID],[username],[operation],[operation_time] from [operation_log] ";
constexpr const char* kEntriesWhere = "select [ID],[username],[operation],[operation_time] from [operation_log] where ";
constexpr const char* kIdsWhere = "select [ID] from [operation_log] where ";

// "[col] in (?,?)" for values [from, from + n).
template <class T>
std::string in_list(const char* col, const std::vector<T>& values, size_t from, size_t n, db::Params& params) {
    std::string sql = std::string(col) + " in (";
    for (size_t i = from; i < from + n; ++i) {
        sql += i > from ? ",?" : "?";
        params.push_back(values[i]);
    }
    return sql + ")";
}

// "[username] in (?,?)" for the names, "" for no filter.
std::string filter_condition(const std::vector<std::string>& names, db::Params& params) {
    return names.empty() ? "" : in_list("[username]", names, 0, names.size(), params);
}

// Reads the columns [ID],[username],[operation],[operation_time].
void scan_entry(db::Rows& r, LogInfo& e) {
    e.id = r.i64(0);
    e.username = r.text(1);
    e.operation = r.text(2);
    e.operation_time = r.text(3);
}

// SQL Server takes at most 2,100 parameters in one request (error 8003), and Microsoft's driver
// runs a prepared statement through sp_prepexec, whose own three count among them: a statement
// binds at most 2,096 values here. A page binds each name twice (the rows and the ids before them)
// and the two paging numbers, so up to this many names it is one page statement; a longer filter
// reads the matching ids in chunks and then the page by id.
constexpr size_t kMaxValues = 2096;
constexpr size_t kMaxNamesInPage = (kMaxValues - 2) / 2;
constexpr size_t kMaxInList = 2000;
static_assert(kMaxInList <= kMaxValues);

using IdsNewestFirst = std::set<int64_t, std::greater<>>;

// Hands `run` `head` + "[col] in (?,...)" + `tail` and its values once for every kMaxInList values,
// in their order, as long as it answers true. False when `run` stopped it.
template <class T, class Run>
bool run_in_chunks(const char* col, const std::vector<T>& values, const char* head, const char* tail, Run&& run) {
    for (size_t from = 0; from < values.size(); from += kMaxInList) {
        db::Params params;
        const std::string sql =
            head + in_list(col, values, from, std::min(kMaxInList, values.size() - from), params) + tail;
        if (!run(sql, params)) return false;
    }
    return true;
}

// The ids of the rows of any of the names, read unseen for the handler `name`. A name listed
// twice, or two names one collation takes for one, still count each row once: the ids are gathered
// in a set. A failure is thrown on, with the statement that failed in `sql`.
IdsNewestFirst matching_ids(const Context& ctx, std::string_view name, const std::vector<std::string>& names,
                            std::string& sql) {
    IdsNewestFirst ids;
    run_in_chunks("[username]", names, kIdsWhere, "", [&](const std::string& chunk, const db::Params& params) {
        sql = chunk;
        auto rows = ctx.db->query(db::Query{name, sql, Echo::Silent}, params);
        while (rows.next()) ids.insert(rows.i64(0));
        return true;
    });
    return ids;
}

// Hands `run` the statement of each chunk of the ids and its values, as long as it answers true;
// ids given newest first come out newest first across the chunks too.
template <class Run>
void by_id_chunks(const std::vector<int64_t>& ids, Run&& run) {
    run_in_chunks("[ID]", ids, kEntriesWhere, " order by ID desc", run);
}

// The page of a filter longer than one statement can bind, with the same total, rows, order and
// failures as the page statement.
void read_long_filter_page(const Context& ctx, const std::vector<std::string>& names, int64_t index, int64_t count,
                           GetOperationLogResp& resp) {
    IdsNewestFirst ids;
    std::string sql;
    try {
        ids = matching_ids(ctx, "get_operation_log", names, sql);
    } catch (const db::ScanError& e) {
        ctx.log->error("get_operation_log scan " + sql + " err:" + e.what());
        return;
    } catch (const db::Error& e) {
        ctx.log->error("get_operation_log query " + sql + " err:" + e.what());
        return;
    }
    resp.total = static_cast<int64_t>(ids.size());

    int64_t skip = 0;
    if (__builtin_sub_overflow(index, int64_t{1}, &skip) || __builtin_mul_overflow(skip, count, &skip)) {
        ctx.log->error("get_operation_log Query err:page position out of range");
        return;
    }
    if (count < 0 || skip < 0) {
        ctx.log->error(std::string("get_operation_log Query err:") + db::kNegativeTopError);
        return;
    }
    std::vector<int64_t> page;
    if (static_cast<uint64_t>(skip) < ids.size())
        for (auto it = std::next(ids.begin(), skip); it != ids.end() && static_cast<int64_t>(page.size()) < count; ++it)
            page.push_back(*it);

    by_id_chunks(page, [&](const std::string& chunk, const db::Params& params) {
        return query_rows(ctx, db::Query{"get_operation_log", chunk, Echo::Silent}, params, [&](db::Rows& rows) {
            LogInfo e;
            scan_entry(rows, e);
            resp.data.push_back(std::move(e));
        });
    });
}

// The entry stored with the server's clock, whatever the client's says.
Outcome add_entry(Context& ctx, const AddOperationLogReq& q) {
    const std::string now = local_datetime(ctx.clock->now());
    if (!logged(ctx, "add_operation_log Exec Error: ", LogAt::Info, [&] {
            ctx.db->exec(kInsertEntry, {q.opuser, q.operation, now});
        }))
        return Outcome::failed();
    return Outcome::done();
}

void read_log_page(Context& ctx, const GetOperationLogReq& q, GetOperationLogResp& resp) {
    auto names = parse_user_filter(q.username);
    if (!names) {
        ctx.log->error("get_operation_log query " + bad_filter_count(ctx) + " err:" + kBadFilter);
    } else if (names->size() > kMaxNamesInPage) {
        read_long_filter_page(ctx, *names, q.index, q.count, resp);
    } else {
        ListQuery lq("get_operation_log", "[operation_log]", kEntryCols, q.index, q.count, false);  // newest first
        // The counts the schema keeps per user name: the total costs the same however long the log.
        lq.kept_counts = "[operation_log_count]";
        lq.where.sql = filter_condition(*names, lq.where.params);
        read_list_page(ctx, lq, resp.total, resp.data, scan_entry);
    }
}

// Done also when there was no such entry.
Outcome delete_entry(Context& ctx, const DelOperationLogReq& q) {
    if (!logged(ctx, "del_operation_log Exec err:", LogAt::Error, [&] { ctx.db->exec(kDeleteEntry, {q.id}); }))
        return Outcome::failed();
    return Outcome::done();
}

// The names the log holds; r -1 and no names when the read failed.
GetOperationLogUserResp log_user_names(const Context& ctx) {
    GetOperationLogUserResp resp;
    if (!query_rows(ctx, kLogUsers, {}, [&](db::Rows& rows) { resp.data.push_back(rows.text(0)); })) {
        resp.r = -1;
        resp.data.clear();
    }
    return resp;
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
    serve<AddOperationLogResp>(ctx, req, res, {"add_operation_log", TraceTo::Log, Caller::Online}, add_entry);
}

void get_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"get_operation_log", TraceTo::Log, Caller::SysUser}, read_log_page);
}

void del_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    serve<DelOperationLogResp>(ctx, req, res, {"del_operation_log", TraceTo::Log, Caller::SysUser}, delete_entry);
}

// Reads no request and checks no caller.
void get_operation_log_user(Context& ctx, const http::Request&, http::Response& res) {
    Trace t(ctx, "get_operation_log_user", TraceTo::Log);
    res.body = json::encode(log_user_names(ctx));
}

namespace {
// The header and the rows of the export, as they are read. Fails with the error of a failed query.
Outcome write_log_rows(Context& ctx, const GetOperationLogReq& q, CsvWriter& w) {
    auto names = parse_user_filter(q.username);
    if (!names) return Outcome::failed(-1, kBadFilter);
    auto header = [&] { w.row({"用户名", "操作时间", "操作记录"}); };
    auto write_rows = [&](db::Rows& rows) {
        db::BlockReader r(rows);
        while (r.next()) {
            try {
                r.i64(0);
                w.row({r.text(1), r.text(3), r.text(2)});
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string("export_operation_log scan Error ") + e.what());
            }
        }
    };
    try {
        if (names->size() <= kMaxInList) {
            db::Params params;
            std::string where = filter_condition(*names, params);
            std::string sql = kAllEntries;
            if (!where.empty()) sql += "where " + where + " ";
            sql += "order by ID desc";
            // Streamed, the filter's values too: a parameterised read would otherwise be fetched
            // whole before its first row.
            auto rows = ctx.db->stream(db::Query{"export_operation_log", sql}, params);
            header();
            write_rows(rows);
        } else {
            // One statement would bind more values than SQL Server takes: the ids first, as the
            // list reads a long filter, then the rows by id. Only the ids are held, eight bytes
            // each; a name listed twice still counts its rows once.
            std::vector<int64_t> ids;
            run_in_chunks("[username]", *names, kIdsWhere, "", [&](const std::string& sql, const db::Params& params) {
                auto rows = ctx.db->stream(db::Query{"export_operation_log", sql, Echo::Silent}, params);
                db::BlockReader r(rows);
                while (r.next()) ids.push_back(r.i64(0));
                return true;
            });
            std::sort(ids.begin(), ids.end(), std::greater<>());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            header();
            by_id_chunks(ids, [&](const std::string& sql, const db::Params& params) {
                auto rows = ctx.db->stream(db::Query{"export_operation_log", sql}, params);
                write_rows(rows);
                return true;
            });
        }
    } catch (const db::Error& e) {
        return Outcome::failed(-1, e.what());
    }
    return Outcome::done();
}

// Writes the export file of the entries `q` asks for. False when there is nothing to answer: the
// file could not be written, or its query failed and left it empty.
bool export_entries(Context& ctx, Trace& t, const GetOperationLogReq& q) {
    // Each export writes a file of its own and renames it onto the one name, so two exports at
    // once never leave a mixed file and a client fetching it always gets one whole export.
    // Rows go to the file as they are read: the log grows without bound, memory must not.
    Outcome rows_read;
    const bool written = write_csv_export(
        ctx, t, "export_operation_log", ctx.dir("file") + "/" + kOperationLogExportName, [&](CsvWriter& w) {
            // A refused caller gets the byte-order mark alone.
            if (!checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid)) return;
            rows_read = write_log_rows(ctx, q, w);
            if (rows_read.ok()) return;
            ctx.log->error("export_operation_log Query err:" + rows_read.message.value_or(""));
            // A failed export leaves the file empty.
            w.truncate();
        });
    if (!written) return false;
    if (!rows_read.ok()) {
        t.cancel();
        return false;
    }
    return true;
}

}  // namespace

// Its own form: an export that has nothing to answer writes no body and no end line.
void export_operation_log(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "export_operation_log", TraceTo::Log);
    auto q = json::decode<GetOperationLogReq>(req.body);
    if (!export_entries(ctx, t, q)) return;
    download_file_Resp resp;
    resp.fileId = kOperationLogExportName;
    res.body = json::encode(resp);
}

}  // namespace tark::core
