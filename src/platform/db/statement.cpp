// Prepared statements with bound parameters, and reading their rows.
#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "platform/db/odbc_detail.h"

namespace tark::db::detail {
namespace {

// The longest varchar (bytes) and nvarchar (UTF-16 units) SQL Server declares with a length.
constexpr size_t kMaxNarrowVarchar = 8000;
constexpr size_t kMaxWideVarchar = 4000;
// SQL_SS_LENGTH_UNLIMITED of Microsoft's driver: a column size of 0 declares varchar(max) or
// nvarchar(max).
constexpr SQLULEN kUnlimitedLength = 0;
constexpr SQLLEN kTypeNotAsked = std::numeric_limits<SQLLEN>::min();

// The SQL type and column size one value is bound with. `len` is the length of a text in the
// units it is bound in: UTF-16 units on SQL Server, bytes on SQLite.
struct BindType {
    SQLSMALLINT sql_type;
    SQLULEN size;
};

BindType text_bind_type(Connection& c, size_t len) {
    const SQLULEN size = std::max<size_t>(len, 1);
    // The SQLite driver reads a text whole whatever the column size; the long type keeps any
    // driver from capping it at one.
    if (!c.wide()) return {static_cast<SQLSMALLINT>(len > kMaxNarrowVarchar ? SQL_LONGVARCHAR : SQL_VARCHAR), size};
    if (len <= kMaxWideVarchar) return {SQL_WVARCHAR, size};
    // Microsoft's driver declares SQL_WLONGVARCHAR as ntext, which is deprecated and refused
    // (error 4189) on a database whose collation ends in _SC or _UTF8; nvarchar(max) is what such
    // a text is, and a column size of 0 asks Microsoft's driver for it. FreeTDS gives 0 no such
    // meaning: it declares SQL_WVARCHAR as nvarchar(n) with n at most 4,000 and sends at most
    // 8,000 bytes of the value, so a longer text would arrive cut. It sends SQL_WLONGVARCHAR as
    // nvarchar(max) from TDS 7.2 on (the server holds it to 7.4), so FreeTDS keeps the long type.
    if (c.long_text_as_long_type()) return {SQL_WLONGVARCHAR, size};
    return {SQL_WVARCHAR, kUnlimitedLength};
}

// The SQL type `v` is bound as (see Cursor::bind), for the pool's observer.
SQLSMALLINT sql_type_of(Connection& c, const Param& v) {
    return std::visit(
        [&](const auto& x) -> SQLSMALLINT {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>)
                return SQL_VARCHAR;
            else if constexpr (std::is_same_v<T, std::string>)
                return text_bind_type(c, c.wide() ? to_utf16(x).size() : x.size()).sql_type;
            else if constexpr (std::is_same_v<T, int32_t>)
                return SQL_INTEGER;
            else if constexpr (std::is_same_v<T, int64_t>)
                return SQL_BIGINT;
            else
                return SQL_DOUBLE;
        },
        v);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
    return s;
}

template <typename T>
std::optional<T> parse_number(std::string_view s) {
    s = trimmed(s);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_text_type(SQLLEN t) {
    switch (t) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return true;
        default:
            return false;
    }
}

}  // namespace

}  // namespace tark::db::detail

namespace tark::db {

bool Connection::long_text_as_long_type() {
    if (!long_text_as_long_type_) {
        // FreeTDS names itself "libtdsodbc.so"; a driver that does not answer is taken for
        // Microsoft's.
        SQLCHAR name[256] = {};
        SQLSMALLINT len = 0;
        const bool known = SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), SQL_DRIVER_NAME, name, sizeof name, &len));
        const std::string_view driver(reinterpret_cast<const char*>(name));
        long_text_as_long_type_ = known && driver.find("tdsodbc") != std::string_view::npos;
    }
    return *long_text_as_long_type_;
}

}  // namespace tark::db

namespace tark::db::detail {

std::optional<std::string> replace_placeholders(std::string_view sql, size_t n,
                                                const std::function<std::string(size_t)>& value) {
    std::string out;
    out.reserve(sql.size() + n * 48);
    size_t found = 0;
    for (size_t i = 0; i < sql.size();) {
        const char ch = sql[i];
        char close = 0;
        if (ch == '\'' || ch == '"' || ch == '`')
            close = ch;
        else if (ch == '[')
            close = ']';
        if (close) {
            // A doubled quote inside a literal or name is part of it, not its end.
            size_t j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] != close) continue;
                if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                    ++j;
                    continue;
                }
                break;
            }
            j = std::min(j + 1, sql.size());
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (sql.substr(i, 2) == "--") {
            const size_t j = std::min(sql.find('\n', i), sql.size());
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (sql.substr(i, 2) == "/*") {
            const size_t end = sql.find("*/", i + 2);
            const size_t j = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (ch == '?') {
            if (++found > n) return std::nullopt;
            out += value(found);
            ++i;
        } else {
            out += ch;
            ++i;
        }
    }
    if (found != n) return std::nullopt;
    return out;
}

Cursor::Cursor(std::shared_ptr<Lease> lease) : lease_(std::move(lease)) {}

Cursor::~Cursor() {
    if (!reusable_ || !stmt_) return;
    Connection& c = lease_->conn();
    if (c.broken() || sql_.empty()) return;
    SQLHSTMT h = stmt_.get();
    // The SQLite driver does not reset a statement it steps through when the statement is closed
    // before its last row: run again, it would go on from where it stopped (a "limit 1" read
    // would answer no row every second time). A read left at its last row reaches the end with
    // one more fetch; one left earlier is not kept.
    if (!done_ && columns_ > 0 && SQLFetch(h) != SQL_NO_DATA) return;
    // Closed and unbound here, so the next use starts from a prepared statement and nothing else;
    // a handle the driver refuses to reset is dropped.
    if (!SQL_SUCCEEDED(SQLFreeStmt(h, SQL_CLOSE)) || !SQL_SUCCEEDED(SQLFreeStmt(h, SQL_UNBIND)) ||
        !SQL_SUCCEEDED(SQLFreeStmt(h, SQL_RESET_PARAMS)))
        return;
    try {
        c.statements().give_back(std::move(sql_), std::move(stmt_));
    } catch (...) {
        // Out of memory while keeping it: the handle is simply freed.
    }
}

void Cursor::fail(std::string_view call) {
    reusable_ = false;
    lease_->conn().fail(SQL_HANDLE_STMT, stmt_.get(), call);
}

void Cursor::run(std::string_view sql, const Params& params, bool rows, bool stream) {
    Connection& c = lease_->conn();
    if (lease_->pool().observed()) {
        std::vector<int16_t> types;
        types.reserve(params.size());
        for (const auto& p : params) types.push_back(sql_type_of(c, p));
        lease_->pool().observe(sql, types);
    }
    if (stream && rows && c.kind() == Kind::Sqlite && !params.empty()) {
        auto stepped = replace_placeholders(sql, params.size(), [](size_t i) {
            return "(select [v] from temp.[tark_values] where [n]=" + std::to_string(i) + ")";
        });
        if (stepped) {
            Cursor values(lease_);
            values.execute(c.value_table_insert(params.size()), params, false);
            keep_ = false;  // a text of this one read only: not worth keeping
            execute(*stepped, {}, true);
            return;
        }
    }
    execute(sql, params, rows);
}

void Cursor::execute(std::string_view sql, const Params& params, bool rows) {
    Connection& c = lease_->conn();
    auto prepare = [&](std::string_view text) {
        Handle st;
        if (!SQL_SUCCEEDED(st.alloc(SQL_HANDLE_STMT, c.dbc()))) c.fail(SQL_HANDLE_DBC, c.dbc(), "SQLAllocHandle(STMT)");
        SQLRETURN rc;
        if (c.wide()) {
            auto w = to_utf16(text);
            rc = SQLPrepareW(st.get(), w.data(), static_cast<SQLINTEGER>(w.size()));
        } else {
            rc = SQLPrepare(st.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                            static_cast<SQLINTEGER>(text.size()));
        }
        if (!SQL_SUCCEEDED(rc)) c.fail(SQL_HANDLE_STMT, st.get(), "SQLPrepare");
        lease_->pool().count_prepare();
        return st;
    };
    if (keep_) {
        stmt_ = c.statements().take(sql, prepare);
        sql_.assign(sql);
    } else {
        stmt_ = prepare(sql);
    }
    SQLHSTMT h = stmt_.get();
    c.configure_statement(h);

    bind(params);
    SQLRETURN rc = SQLExecute(h);
    if (rc == SQL_NO_DATA) {  // a searched update or delete that matched nothing
        affected_ = 0;
        done_ = true;
        reusable_ = true;
        return;
    }
    if (!SQL_SUCCEEDED(rc)) fail("SQLExecute");

    SQLLEN n = -1;
    if (SQL_SUCCEEDED(SQLRowCount(h, &n))) affected_ = n;
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h, &cols))) fail("SQLNumResultCols");

    // SQL Server answers a batch such as "insert ...; select ..." with a row count first.
    while (true) {
        if (rows && cols > 0) break;
        rc = SQLMoreResults(h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) fail("SQLMoreResults");
        if (rows && !SQL_SUCCEEDED(SQLNumResultCols(h, &cols))) fail("SQLNumResultCols");
    }
    columns_ = rows ? cols : 0;
    done_ = columns_ == 0;
    types_.assign(static_cast<size_t>(columns_), kTypeNotAsked);
    reusable_ = true;
}

void Cursor::bind(const Params& params) {
    Connection& c = lease_->conn();
    SQLHSTMT h = stmt_.get();
    // Sized once: the driver keeps pointers into these until the parameters are reset.
    bound_.assign(params.size(), Bound{});
    for (size_t i = 0; i < params.size(); ++i) {
        Bound& b = bound_[i];
        auto n = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = std::visit(
            [&](const auto& v) -> SQLRETURN {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Null>) {
                    b.ind = SQL_NULL_DATA;
                    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, &b.dummy, 0, &b.ind);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    if (c.wide()) {
                        b.wtext = to_utf16(v);
                        size_t len = b.wtext.size();
                        b.wtext.push_back(0);  // keeps data() valid for an empty text
                        b.ind = static_cast<SQLLEN>(len * sizeof(SQLWCHAR));
                        const BindType t = text_bind_type(c, len);
                        return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, t.sql_type, t.size, 0,
                                                b.wtext.data(), b.ind, &b.ind);
                    }
                    b.text = v;
                    b.ind = static_cast<SQLLEN>(b.text.size());
                    const BindType t = text_bind_type(c, b.text.size());
                    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, t.sql_type, t.size, 0, b.text.data(),
                                            b.ind, &b.ind);
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    b.i32 = v;
                    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &b.i32, 0, &b.ind);
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    b.i64 = v;
                    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &b.i64, 0, &b.ind);
                } else {
                    b.f64 = v;
                    return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.f64, 0, &b.ind);
                }
            },
            params[i]);
        if (!SQL_SUCCEEDED(rc)) fail("SQLBindParameter");
    }
}

bool Cursor::next() {
    on_row_ = false;
    last_col_ = -1;
    if (done_) return false;
    SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) {
        done_ = true;
        return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
        done_ = true;
        fail("SQLFetch");
    }
    on_row_ = true;
    return true;
}

SQLUSMALLINT Cursor::take(int col) {
    if (!on_row_) throw ScanError("no current row to read column " + std::to_string(col));
    if (col < 0 || col >= columns_) throw ScanError("column " + std::to_string(col) + " does not exist");
    // SQLGetData only moves forward; a second read would return nothing or the wrong value.
    if (col <= last_col_)
        throw ScanError("column " + std::to_string(col) + " read after column " + std::to_string(last_col_));
    last_col_ = col;
    return static_cast<SQLUSMALLINT>(col + 1);
}

bool Cursor::is_text_column(SQLUSMALLINT n) {
    SQLLEN& t = types_[n - 1];
    if (t == kTypeNotAsked) {
        t = SQL_UNKNOWN_TYPE;
        SQLColAttribute(stmt_.get(), n, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &t);
    }
    return is_text_type(t);
}

void Cursor::fail_read(SQLUSMALLINT n) {
    Connection& c = lease_->conn();
    auto d = diagnose(SQL_HANDLE_STMT, stmt_.get(), c.wide());
    // Conversion failures (class 22, 07006) are about this value only, not the statement.
    if (d.state.starts_with("22") || d.state == "07006")
        throw ScanError(d.text.empty() ? "column " + std::to_string(n - 1) + " cannot be converted" : d.text);
    reusable_ = false;
    if (d.connection_lost) c.mark_broken();
    throw Error(d.text.empty() ? "SQLGetData failed" : d.text);
}

std::optional<std::string> Cursor::read_text(SQLUSMALLINT n) {
    SQLHSTMT h = stmt_.get();
    if (!lease_->conn().wide()) {
        std::string out;
        char buf[8192];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, n, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) fail_read(n);
            if (ind == SQL_NULL_DATA) return std::nullopt;
            bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
            out.append(buf, more ? sizeof buf - 1 : static_cast<size_t>(ind));
            if (!more) break;
        }
        return out;
    }
    std::vector<SQLWCHAR> all;
    SQLWCHAR buf[4096];
    constexpr auto kChars = sizeof buf / sizeof(SQLWCHAR);
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(h, n, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) fail_read(n);
        if (ind == SQL_NULL_DATA) return std::nullopt;
        bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
        size_t got = more ? kChars - 1 : static_cast<size_t>(ind) / sizeof(SQLWCHAR);
        all.insert(all.end(), buf, buf + got);
        if (!more) break;
    }
    return to_utf8(all.data(), all.size());
}

std::optional<std::string> Cursor::text(int col) { return read_text(take(col)); }

std::optional<int64_t> Cursor::integer(int col) {
    SQLUSMALLINT n = take(col);
    // The driver's own text-to-number conversion is lax (SQLite answers 0 or null for "abc").
    if (is_text_column(n)) {
        auto t = read_text(n);
        if (!t) return std::nullopt;
        auto v = parse_number<int64_t>(*t);
        if (!v) throw ScanError("column " + std::to_string(col) + " is not an integer");
        return v;
    }
    int64_t v = 0;
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_.get(), n, SQL_C_SBIGINT, &v, sizeof v, &ind);
    if (!SQL_SUCCEEDED(rc)) fail_read(n);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    return v;
}

std::optional<double> Cursor::real(int col) {
    SQLUSMALLINT n = take(col);
    if (is_text_column(n)) {
        auto t = read_text(n);
        if (!t) return std::nullopt;
        auto v = parse_number<double>(*t);
        if (!v) throw ScanError("column " + std::to_string(col) + " is not a number");
        return v;
    }
    double v = 0;
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_.get(), n, SQL_C_DOUBLE, &v, sizeof v, &ind);
    if (!SQL_SUCCEEDED(rc)) fail_read(n);
    if (ind == SQL_NULL_DATA) return std::nullopt;
    return v;
}

}  // namespace tark::db::detail
