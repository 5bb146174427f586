/*
 * Builds a list's condition text and its bound values piece by piece, turns user text into a LIKE
 * pattern, and derives count statements from a condition; each added piece appends its values
 * after the earlier ones, keeping them in placeholder order.
 */
#include "platform/db/where.h"

namespace tark::db {

void Where::add(std::string_view cond, const Params& values) {
    if (cond.empty()) return;
    if (!sql.empty()) sql += " and ";
    sql.append(cond);
    params.insert(params.end(), values.begin(), values.end());
}

void Where::add(const Where& other) { add(other.sql, other.params); }

std::string contains_pattern(std::string_view text) {
    std::string out = "%";
    out.reserve(text.size() + 2);
    for (char c : text) {
        // Only "[" and the escape character get the escape prefix, while "%" and "_" pass through
        // as wildcards: "a[b" becomes "%a\[b%".
        if (c == '[' || c == kLikeEscape) out += kLikeEscape;
        out += c;
    }
    out += '%';
    return out;
}

void add_contains(Where& w, std::string_view column, std::string_view text) {
    // An empty search adds no condition rather than a match-everything pattern.
    if (text.empty()) return;
    w.add(std::string(column) + " like ? escape '" + kLikeEscape + "'", {contains_pattern(text)});
}

std::string count_statement(std::string_view table, const Where& w) {
    std::string sql = "select count(ID) from ";
    sql.append(table);
    if (w.empty()) return sql;
    if (sql.back() != ' ') sql += ' ';
    return sql + "where " + w.sql;
}

std::string kept_count_statement(Kind kind, std::string_view counts, const Where& w) {
    std::string sql = "select coalesce(sum([n]),0) from ";
    sql.append(counts);
    if (kind == Kind::SqlServer) sql += " with (noexpand)";
    if (w.empty()) return sql;
    return sql + " where " + w.sql;
}

}  // namespace tark::db
