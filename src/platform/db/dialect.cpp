// Statement texts that differ between T-SQL and SQLite, and ODBC connection strings.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/db/db.h"

namespace tark::db {

// Builds the paged statement for the pool's dialect; skip is (index-1)*count, so index 3 with
// count 20 skips the first 40 matching ids.
std::string Dialect::page(std::string_view cols, std::string_view table, std::string_view where,
                          const Params& where_params, int64_t index, int64_t count, bool ascending, Params& params,
                          std::string_view id_col) const {
    // Either step overflowing throws before any text is built or params is touched.
    int64_t skip = 0;
    if (__builtin_sub_overflow(index, int64_t{1}, &skip) || __builtin_mul_overflow(skip, count, &skip))
        throw Error("page position out of range");
    const std::string id(id_col);
    const std::string order = " order by " + id + (ascending ? " asc" : " desc");
    // Cleared so a reused vector keeps none of an earlier page's values.
    params.clear();
    std::string sql;
    if (kind_ == Kind::SqlServer) {
        // The where text may hold "or": parenthesised so the id filter applies to all of it.
        sql = "select top (?) ";
        sql.append(cols).append(" from ").append(table).append(" where ");
        if (!where.empty()) sql.append("(").append(where).append(") and ");
        sql.append(id).append(" not in (select top (?) ").append(id).append(" from ").append(table);
        if (!where.empty()) sql.append(" where ").append(where);
        sql.append(order).append(")").append(order);
        // Values go in placeholder order: count for the outer top, the where values, skip for the
        // inner top, then the where values again for the inner where; one where value w gives
        // [count, w, skip, w].
        params.emplace_back(std::in_place_type<int64_t>, count);
        params.insert(params.end(), where_params.begin(), where_params.end());
        params.emplace_back(std::in_place_type<int64_t>, skip);
        params.insert(params.end(), where_params.begin(), where_params.end());
        return sql;
    }
    // Only the SQLite branch checks; index 0 with count 20 gives skip -20 and throws here, while
    // T-SQL leaves the same case to the server.
    if (count < 0 || skip < 0) throw Error(kNegativeTopError);
    sql = "select ";
    sql.append(cols).append(" from ").append(table);
    if (!where.empty()) sql.append(" where ").append(where);
    sql.append(order).append(" limit ? offset ?");
    // Where values first, then count and skip for limit and offset.
    params = where_params;
    params.emplace_back(std::in_place_type<int64_t>, count);
    params.emplace_back(std::in_place_type<int64_t>, skip);
    return sql;
}

std::string Dialect::newest_id(std::string_view table, std::string_view id_col) const {
    std::string id(id_col);
    std::string t(table);
    // The id is bracketed in the select list only; table goes in as given, so the caller supplies
    // its brackets.
    if (kind_ == Kind::SqlServer) return "SELECT top 1 [" + id + "] FROM " + t + " order by " + id + " desc";
    return "SELECT [" + id + "] FROM " + t + " order by " + id + " desc limit 1";
}

// The trailing space lets the result sit straight after "select " in a statement text; SQLite gets
// "".
std::string Dialect::top(int n) const {
    return kind_ == Kind::SqlServer ? "top " + std::to_string(n) + " " : std::string();
}

// The leading space lets it follow an order by directly; SQL Server gets "".
std::string Dialect::limit(int n) const {
    return kind_ == Kind::Sqlite ? " limit " + std::to_string(n) : std::string();
}

namespace {
// Wraps in braces and doubles each '}', so "a}b" becomes "{a}}b}".
std::string braced(std::string_view v) {
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}
}  // namespace

std::string odbc_quote(std::string_view value) {
    // Values without ';', '{' or '}' pass unchanged, an empty one included.
    if (value.find_first_of(";{}") == std::string_view::npos) return std::string(value);
    return braced(value);
}

std::string connection_string(std::string_view driver, std::string_view server, std::string_view user,
                              std::string_view password, std::string_view database) {
    // The driver name is always braced, since driver names commonly hold spaces.
    return "driver=" + braced(driver) + ";SERVER=" + odbc_quote(server) + ";UID=" + odbc_quote(user) +
           ";PWD=" + odbc_quote(password) + ";DATABASE=" + odbc_quote(database);
}

std::string sqlite_connection_string(std::string_view driver, std::string_view server, std::string_view user,
                                     std::string_view password, std::string_view database) {
    // The SQLite3 driver reads each attribute up to the next ';' and knows no braces, so a ';'
    // in an earlier value would cut the file name off. What it reads comes first; the values it
    // ignores follow, braced for the driver manager. Step mode keeps the driver from loading a
    // whole result set into memory.
    return "driver=" + braced(driver) + ";DATABASE=" + odbc_quote(database) +
           ";StepAPI=1;SERVER=" + odbc_quote(server) + ";UID=" + odbc_quote(user) + ";PWD=" + odbc_quote(password);
}

// Scans name=value pairs left to right and answers the first whose name matches key ignoring case;
// names are compared as they stand, spaces included.
std::string connection_attribute(std::string_view cs, std::string_view key) {
    size_t i = 0;
    while (i < cs.size()) {
        size_t eq = cs.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string_view name = cs.substr(i, eq - i);
        std::string value;
        i = eq + 1;
        // A braced value ends at a single '}', a doubled one reads as '}'; anything after the
        // closing brace up to ';' is dropped. An unclosed brace runs to the end of the string.
        if (i < cs.size() && cs[i] == '{') {
            for (++i; i < cs.size(); ++i) {
                if (cs[i] == '}') {
                    if (i + 1 < cs.size() && cs[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += cs[i];
            }
            while (i < cs.size() && cs[i] != ';') ++i;
        } else {
            // An unbraced value runs to the next ';' or the end, so "PWD={a}}b}" and "pwd=x" both
            // resolve by this loop.
            size_t end = std::min(cs.find(';', i), cs.size());
            value.assign(cs.substr(i, end - i));
            i = end;
        }
        if (i < cs.size()) ++i;  // the ';'
        if (name.size() == key.size() && std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    // Reached when no '=' is left or no name matched.
    return {};
}

std::string connection_string_for_display(std::string_view driver, std::string_view server, std::string_view user,
                                          std::string_view database) {
    // The empty password passes odbc_quote unchanged, giving "PWD=;DATABASE=...".
    return connection_string(driver, server, user, "", database);
}

}  // namespace tark::db
