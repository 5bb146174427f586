/*
 * Carries out the fixed steps of read_list_page: the count, the page statement, its query and the
 * failure lines. Where a statement appears follows the Show bits. An unlabelled statement reaches
 * the console through the query's own echo, while the log copy, and the console copy of a labelled
 * statement, are printed here.
 */
#include "core/list_page.h"

namespace tark::core::detail {

namespace {
// The console bit alone decides whether the query echoes itself.
db::Echo on_console(unsigned where) { return (where & kShowConsole) ? db::Echo::Shown : db::Echo::Silent; }
}  // namespace

void show(const Context& ctx, unsigned where, const std::string& line) {
    if (where & kShowLog) ctx.log->info(line);
    if (where & kShowConsole) console(line);
}

bool read_count(const Context& ctx, const ListQuery& q, int64_t& total) {
    const std::string sql = q.count_sql(ctx.db->dialect().kind());
    // Only the log bit is kept here, because the console copy comes from the query's echo in the
    // next statement.
    show(ctx, q.show_count & kShowLog, sql);
    try {
        auto rows = ctx.db->query(db::Query{q.name, sql, on_console(q.show_count)}, q.where.params);
        // An empty result is treated as an unreadable count and logged under "scan".
        if (!rows.next()) throw db::ScanError("no rows in result set");
        total = rows.i64(0);
        return true;
    } catch (const db::ScanError& e) {
        ctx.log->error(std::string(q.name) + " scan " + sql + " err:" + e.what());
    } catch (const db::Error& e) {
        ctx.log->error(std::string(q.name) + " query " + sql + " err:" + e.what());
    }
    // Both failure paths end here, so a failed count always leaves `total` at 0.
    total = 0;
    return false;
}

std::string page_statement(const Context& ctx, const ListQuery& q, db::Params& params) {
    std::string sql =
        ctx.db->dialect().page(q.cols, q.table, q.where.sql, q.where.params, q.index, q.count, q.ascending, params);
    show(ctx, q.show_page & kShowLog, q.page_label + sql);
    // A labelled statement is printed with its label, in place of its own echo.
    if (!q.page_label.empty()) show(ctx, q.show_page & kShowConsole, q.page_label + sql);
    return sql;
}

db::Query page_query(const ListQuery& q, const std::string& sql) {
    // A labelled statement was already printed with its label, so its echo is silenced to avoid a
    // second copy.
    return {q.name, sql, q.page_label.empty() ? on_console(q.show_page) : db::Echo::Silent};
}

void page_failed(const Context& ctx, const ListQuery& q, const char* what, const std::string& error) {
    const std::string line = q.name + std::string(what) + error;
    ctx.log->error(line);
    if (q.errors_on_console) console(line);
}

}  // namespace tark::core::detail
