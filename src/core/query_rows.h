#pragma once
// The query loop of the plain reads and of the exports that stream their rows. Each logs the same
// two texts under its own name:
//   "<name> Query err:<error>"   the statement failed (an error, or info where the caller asks:
//                                the task edits log their read of the task so)
//   "<name> scan Error <error>"  one row could not be read (it is left out, the loop goes on)
// Paged lists have their own course (core/list_page.h), which logs the count as well.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

// The level of the "Query err:" line; a row that cannot be read is always logged as an error.
enum class QueryErrAt { Error, Info };

namespace detail {

// Runs `body` (the statement and its loop); false, logged, when it throws db::Error.
template <class Body>
bool ran(const Context& ctx, std::string_view name, QueryErrAt at, Body body) {
    try {
        body();
        return true;
    } catch (const db::Error& e) {
        const std::string line = std::string(name) + " Query err:" + e.what();
        if (at == QueryErrAt::Info)
            ctx.log->info(line);
        else
            ctx.log->error(line);
        return false;
    }
}

// `rows` is a db::Rows or a db::BlockReader.
template <class Reader, class Read>
void read_each(const Context& ctx, std::string_view name, Reader& rows, Read& read) {
    while (rows.next()) {
        try {
            read(rows);
        } catch (const db::ScanError& e) {
            ctx.log->error(std::string(name) + " scan Error " + e.what());
        }
    }
}

}  // namespace detail

// Runs `sql` with `params` on `db` (the pool, or a transaction the caller holds) and hands each row
// to `read`. Answers false when the statement failed; the rows read before the failure stay
// wherever `read` put them, so a caller that must not answer with part of a result clears it.
template <class Read>
bool query_rows(const Context& ctx, db::Statements& db, std::string_view name, std::string_view sql,
                const db::Params& params, Read read, QueryErrAt at = QueryErrAt::Error) {
    return detail::ran(ctx, name, at, [&] {
        auto rows = db.query(sql, params);
        detail::read_each(ctx, name, rows, read);
    });
}

// The same on the pool.
template <class Read>
bool query_rows(const Context& ctx, std::string_view name, std::string_view sql, const db::Params& params, Read read,
                QueryErrAt at = QueryErrAt::Error) {
    return query_rows(ctx, *ctx.db, name, sql, params, std::move(read), at);
}

// The same for an export's rows, which may be many: streamed from the pool and read in blocks
// whose text buffers first hold `text_bytes` per column, so memory does not grow with them.
// `read` takes a db::BlockReader.
template <class Read>
bool stream_rows(const Context& ctx, std::string_view name, std::string_view sql, const db::Params& params,
                 size_t text_bytes, Read read) {
    return detail::ran(ctx, name, QueryErrAt::Error, [&] {
        auto rows = ctx.db->stream(sql, params);
        db::BlockReader reader(rows, text_bytes);
        detail::read_each(ctx, name, reader, read);
    });
}

}  // namespace tark::core
