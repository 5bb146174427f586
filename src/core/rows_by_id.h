#pragma once
// Statements that several areas run over rows named by their ID, with the log texts they share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/outcome.h"
#include "platform/db/db.h"
#include "platform/db/query.h"
#include "platform/db/steps.h"
#include "platform/log.h"

namespace tark::core {

// The ID of the last row `find` returns for `key` on `db` (the pool, or a bulk request's step), 0
// for none; `find` is printed on the console first when it is shown. nullopt when the look-up
// failed, logged as "<what> scan err:<error>" when a row could not be read, else as
// "<what> err:<error>".
std::optional<int64_t> find_row_id(const Context& ctx, db::Statements& db, const db::Query& find, const db::Params& key,
                                   const std::string& what);
// Whether a delete route prints its statement once before the first row or before every row.
enum class PrintEach { Request, Row };

// Deletes, one statement per element of `ids` and in their order, each by itself (db::run_steps),
// the row whose ID is the element's `id` member (`del` has one ? for it). A shown `del` is printed
// as `print` says. The first failure stops the rest and fails, logged as
// "<del.name> Exec Error: <error>"; rows deleted before it stay deleted.
template <class Elem, class Id>
Outcome delete_rows(const Context& ctx, const db::Query& del, const std::vector<Elem>& ids, Id Elem::*id,
                    PrintEach print) {
    // Printed once: every row then runs it unseen.
    const db::Query each = print == PrintEach::Row ? del : db::Query{del.name, del.text, db::Echo::Silent};
    if (print == PrintEach::Request) db::echo(del);
    const std::string failed = std::string(del.name) + " Exec Error: ";
    const bool all = db::run_steps(*ctx.db, ids.size(), [&](size_t i, db::Statements& db) {
        return logged(ctx, failed, LogAt::Info, [&] { db.exec(each, {ids[i].*id}); });
    });
    return all ? Outcome::done() : Outcome::failed();
}

}  // namespace tark::core
