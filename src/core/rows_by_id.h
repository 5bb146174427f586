#pragma once
// Statements that several areas run over rows named by their ID, with the log texts they share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/log.h"

namespace tark::core {

// The ID of the last row `sql` returns for `key` on `db` (the pool, or a bulk request's step), 0
// for none; `sql` is printed on the console first. nullopt when the look-up failed, logged as
// "<what> scan err:<error>" when a row could not be read, else as "<what> err:<error>".
std::optional<int64_t> find_row_id(const Context& ctx, db::Statements& db, const char* sql, const db::Params& key,
                                   const std::string& what);

// Whether a delete route prints its statement once before the first row or before every row.
enum class PrintEach { Request, Row };

// Deletes, one statement per element of `ids` and in their order, each by itself (db::run_steps),
// the row whose ID is the element's `id` member (`sql` has one ? for it). The first failure stops
// the rest and answers -1, logged as "<name> Exec Error: <error>"; rows deleted before it stay
// deleted.
template <class Elem, class Id>
int32_t delete_rows(const Context& ctx, const char* name, const char* sql, const std::vector<Elem>& ids, Id Elem::*id,
                    PrintEach print) {
    if (print == PrintEach::Request) console(sql);
    const bool all = db::run_steps(*ctx.db, ids.size(), [&](size_t i, db::Statements& db) {
        if (print == PrintEach::Row) console(sql);
        try {
            db.exec(sql, {ids[i].*id});
        } catch (const db::Error& err) {
            ctx.log->info(std::string(name) + " Exec Error: " + err.what());
            return false;
        }
        return true;
    });
    return all ? 0 : -1;
}

}  // namespace tark::core
