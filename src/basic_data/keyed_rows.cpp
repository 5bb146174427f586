/*
 * Writes one element's values over its existing row or as a new row, choosing the statement by the
 * ID it is given.
 */
#include "basic_data/keyed_rows.h"

#include <string>

#include "platform/log.h"

namespace tark::basic_data {

bool write_keyed_row(const core::Context& ctx, db::Statements& db, const KeyedRows& sql, int64_t id,
                     db::Params values) {
    const db::Query& write = id != 0 ? sql.update : sql.insert;
    // The update statement takes the row ID as its last parameter, after the element's values.
    if (id != 0) values.emplace_back(id);
    return core::logged(ctx, std::string(write.name) + " Exec Error: ", core::LogAt::Info,
                        [&] { db.exec(write, values); });
}

}  // namespace tark::basic_data
