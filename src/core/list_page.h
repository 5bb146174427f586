#pragma once
// The count-then-page read shared by the account lists (users, staff, buyers, operation log).
// Each list logs the same four texts under its own name:
//   "<name> query <count statement> err:<error>"  the count failed
//   "<name> scan <count statement> err:<error>"   the count could not be read
//   "<name> Query err:<error>"                    the page failed
//   "<name> scan Error <error>"                   one row could not be read (it is left out)
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark {

struct ListQuery {
    const char* name = "";       // handler name, the prefix of every log text
    std::string count_sql;       // the whole count statement
    std::string cols;            // "[ID],[username]"
    std::string table;           // "[user]"
    std::string where;           // condition with ? placeholders, or ""
    db::Params where_params;
    int64_t index = 0;
    int64_t count = 0;
    bool ascending = true;
    bool print_statements = false;  // console lines of both statements before they run
};

// Reads `total` and then one page into `data`. Answers false when the count failed: the caller
// then answers its empty reply. A failed page leaves `data` with what was read before.
template <class Elem, class Scan>
bool read_list_page(const Context& ctx, const ListQuery& q, int64_t& total, std::vector<Elem>& data, Scan scan) {
    if (q.print_statements) console(q.count_sql);
    try {
        auto rows = ctx.db->query(q.count_sql, q.where_params);
        if (!rows.next()) throw db::ScanError("no rows in result set");
        total = rows.i64(0);
    } catch (const db::ScanError& e) {
        ctx.log->error(std::string(q.name) + " scan " + q.count_sql + " err:" + e.what());
        total = 0;
        return false;
    } catch (const db::Error& e) {
        ctx.log->error(std::string(q.name) + " query " + q.count_sql + " err:" + e.what());
        total = 0;
        return false;
    }

    try {
        db::Params params;
        std::string sql = ctx.db->dialect().page(q.cols, q.table, q.where, q.where_params, q.index, q.count,
                                                 q.ascending, params);
        if (q.print_statements) console(sql);
        auto rows = ctx.db->query(sql, params);
        while (rows.next()) {
            try {
                Elem e{};
                scan(rows, e);
                data.push_back(std::move(e));
            } catch (const db::ScanError& e) {
                ctx.log->error(std::string(q.name) + " scan Error " + e.what());
            }
        }
    } catch (const db::Error& e) {
        ctx.log->error(std::string(q.name) + " Query err:" + e.what());
    }
    return true;
}

}  // namespace tark
