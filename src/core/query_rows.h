#pragma once
// The query loop of the plain reads. Each logs the same two texts under its own name:
//   "<name> Query err:<error>"   the statement failed
//   "<name> scan Error <error>"  one row could not be read (it is left out, the loop goes on)
// Paged lists have their own course (core/list_page.h), which logs the count as well.
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

// Runs `sql` with `params` and hands each row to `read`. Answers false when the statement failed;
// the rows read before the failure stay wherever `read` put them, so a caller that must not answer
// with part of a result clears it.
template <class Read>
bool query_rows(const Context& ctx, std::string_view name, std::string_view sql, const db::Params& params,
                Read read) {
    try {
        auto rows = ctx.db->query(sql, params);
        while (rows.next()) {
            try {
                read(rows);
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string(name) + " scan Error " + e.what());
            }
        }
        return true;
    } catch (const db::Error& e) {
        ctx.log->error(std::string(name) + " Query err:" + e.what());
        return false;
    }
}

}  // namespace tark::core
