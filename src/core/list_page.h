#pragma once
// The count-then-page read of every paged list. Each list logs the same four texts under its
// own name:
//   "<name> query <count statement> err:<error>"  the count failed
//   "<name> scan <count statement> err:<error>"   the count could not be read
//   "<name> Query err:<error>"                    the page failed
//   "<name> scan Error <error>"                   one row could not be read (it is left out)
// and differs from the others only in where it shows its statements.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/db/where.h"
#include "platform/log.h"

namespace tark::core {

using db::add_contains;
using db::Where;

// Where a statement is shown before it runs: a bit set. On the console alone it is the statement's
// own echo (platform/db/query.h); in the log file, or on the console behind a label, it is printed
// here.
enum Show : unsigned { kShowNowhere = 0, kShowConsole = 1, kShowLog = 2 };

struct ListQuery {
    ListQuery() = default;
    ListQuery(const char* list, std::string tbl, std::string columns, int64_t page, int64_t size, bool asc,
              unsigned show_statements = kShowNowhere)
        : name(list),
          table(std::move(tbl)),
          cols(std::move(columns)),
          index(page),
          count(size),
          ascending(asc),
          show_count(show_statements),
          show_page(show_statements) {}

    const char* name = "";  // handler name, the prefix of every log text
    std::string table;      // "[user]"
    std::string cols;       // "[ID],[username]"
    Where where;
    int64_t index = 0;
    int64_t count = 0;
    bool ascending = true;
    // The counts the schema keeps for this list's condition ("[plan_count]"), read in place of
    // counting the rows; empty when the condition tests a column they are not grouped by.
    std::string kept_counts;
    unsigned show_count = kShowNowhere;
    unsigned show_page = kShowNowhere;
    std::string page_label;          // put in front of the shown page statement
    bool errors_on_console = false;  // page and row failures go to the console as well

    std::string count_sql(db::Kind kind) const {
        if (!kept_counts.empty()) return db::kept_count_statement(kind, kept_counts, where);
        return db::count_statement(table, where);
    }
};

namespace detail {
void show(const Context& ctx, unsigned where, const std::string& line);
// Runs the count into `total`; false (and `total` 0) when it failed, the failure logged.
bool read_count(const Context& ctx, const ListQuery& q, int64_t& total);
// The page statement of `q` and its values, the statement logged and labelled where `q` says;
// page_query() runs it with the echo `q` gives it.
std::string page_statement(const Context& ctx, const ListQuery& q, db::Params& params);
db::Query page_query(const ListQuery& q, const std::string& sql);
void page_failed(const Context& ctx, const ListQuery& q, const char* what, const std::string& error);
}  // namespace detail

// What a list read came to: false when the count failed (the caller then answers its empty reply).
struct ListRead {
    bool counted = false;
    bool paged = false;  // the page statement ran to its end
    explicit operator bool() const { return counted; }
};

// Reads `total` and then one page into `data`. A failed page leaves `data` empty.
template <class Elem, class Scan>
ListRead read_list_page(const Context& ctx, const ListQuery& q, int64_t& total, std::vector<Elem>& data, Scan scan) {
    if (!detail::read_count(ctx, q, total)) return {};
    try {
        db::Params params;
        const std::string sql = detail::page_statement(ctx, q, params);
        auto rows = ctx.db->query(detail::page_query(q, sql), params);
        while (rows.next()) {
            try {
                Elem e{};
                scan(rows, e);
                data.push_back(std::move(e));
            } catch (const db::ScanError& e) {
                detail::page_failed(ctx, q, " scan Error ", e.what());
            }
        }
    } catch (const db::Error& e) {
        detail::page_failed(ctx, q, " Query err:", e.what());
        data.clear();
        return {true, false};
    }
    return {true, true};
}

}  // namespace tark::core
