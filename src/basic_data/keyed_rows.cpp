#include "basic_data/keyed_rows.h"

#include <string>

#include "platform/log.h"

namespace tark::basic_data {

bool write_keyed_row(const core::Context& ctx, db::Statements& db, const KeyedRows& sql, int64_t id,
                     db::Params values) {
    try {
        if (id != 0) {
            values.emplace_back(id);
            db.exec(sql.update, values);
        } else {
            db.exec(sql.insert, values);
        }
        return true;
    } catch (const db::Error& e) {
        ctx.log->info(std::string(sql.name) + " Exec Error: " + e.what());
        return false;
    }
}

}  // namespace tark::basic_data
