#pragma once
// The query loop of the plain reads. Each logs the same two texts under its own name:
//   "<name> Query err:<error>"   the statement failed (an error, or info where the caller asks:
//                                the task edits log their read of the task so)
//   "<name> scan Error <error>"  one row could not be read (it is left out, the loop goes on)
// Paged lists have their own course (core/list_page.h), which logs the count as well.
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

// The level of the "Query err:" line; a row that cannot be read is always logged as an error.
enum class QueryErrAt { Error, Info };

// Runs `sql` with `params` on `db` (the pool, or a transaction the caller holds) and hands each row
// to `read`. Answers false when the statement failed; the rows read before the failure stay
// wherever `read` put them, so a caller that must not answer with part of a result clears it.
template <class Read>
bool query_rows(const Context& ctx, db::Statements& db, std::string_view name, std::string_view sql,
                const db::Params& params, Read read, QueryErrAt at = QueryErrAt::Error) {
    try {
        auto rows = db.query(sql, params);
        while (rows.next()) {
            try {
                read(rows);
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string(name) + " scan Error " + e.what());
            }
        }
        return true;
    } catch (const db::Error& e) {
        const std::string line = std::string(name) + " Query err:" + e.what();
        if (at == QueryErrAt::Info) ctx.log->info(line);
        else ctx.log->error(line);
        return false;
    }
}

// The same on the pool.
template <class Read>
bool query_rows(const Context& ctx, std::string_view name, std::string_view sql, const db::Params& params, Read read,
                QueryErrAt at = QueryErrAt::Error) {
    return query_rows(ctx, *ctx.db, name, sql, params, std::move(read), at);
}

}  // namespace tark::core
