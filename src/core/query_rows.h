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
#include "core/outcome.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

// The level of the "Query err:" line is the caller's (LogAt, core/outcome.h); a row that cannot be
// read is always logged as an error.

namespace detail {

// Runs `body` (the statement and its loop); false, logged as "<name> Query err:<error>", when it
// throws db::Error.
template <class Body>
bool ran(const Context& ctx, std::string_view name, LogAt at, Body body) {
    return logged(ctx, std::string(name) + " Query err:", at, body);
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

// Runs the declared statement `q` (platform/db/query.h; printed first when it is shown) with
// `params` on `db` (the pool, or a transaction the caller holds) and hands each row to `read`, its
// failures logged under `q.name`. Answers false when the statement failed; the rows read before
// the failure stay wherever `read` put them, so a caller that must not answer with part of a
// result clears it.
template <class Read>
bool query_rows(const Context& ctx, db::Statements& db, const db::Query& q, const db::Params& params, Read read,
                LogAt at = LogAt::Error) {
    return detail::ran(ctx, q.name, at, [&] {
        auto rows = db.query(q, params);
        detail::read_each(ctx, q.name, rows, read);
    });
}

// The same on the pool.
template <class Read>
bool query_rows(const Context& ctx, const db::Query& q, const db::Params& params, Read read, LogAt at = LogAt::Error) {
    return query_rows(ctx, *ctx.db, q, params, std::move(read), at);
}

// The same for an export's rows, which may be many: streamed from the pool and read in blocks
// whose text buffers first hold `text_bytes` per column, so memory does not grow with them.
// `read` takes a db::BlockReader.
template <class Read>
bool stream_rows(const Context& ctx, const db::Query& q, const db::Params& params, size_t text_bytes, Read read) {
    return detail::ran(ctx, q.name, LogAt::Error, [&] {
        auto rows = ctx.db->stream(q, params);
        db::BlockReader reader(rows, text_bytes);
        detail::read_each(ctx, q.name, reader, read);
    });
}

}  // namespace tark::core
