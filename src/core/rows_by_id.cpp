/*
 * Reads the ID of a row found by a key, and turns a failed query or an unreadable row into a
 * logged nullopt.
 */
#include "core/rows_by_id.h"

namespace tark::core {

std::optional<int64_t> find_row_id(const Context& ctx, db::Statements& db, const db::Query& find, const db::Params& key,
                                   const std::string& what) {
    // Stays 0 when the query yields no row; each row read overwrites it, so the last one wins.
    int64_t id = 0;
    try {
        auto rows = db.query(find, key);
        while (rows.next()) id = rows.i64(0);
    } catch (const db::ScanError& e) {
        ctx.log->error(what + " scan err:" + e.what());
        return std::nullopt;
    } catch (const db::Error& e) {
        ctx.log->error(what + " err:" + e.what());
        return std::nullopt;
    }
    return id;
}

}  // namespace tark::core
