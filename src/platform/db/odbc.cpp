// ODBC handles, diagnostics, text conversion and single connections.
#include <algorithm>
#include <string>

#include "platform/db/odbc_detail.h"

static_assert(sizeof(SQLWCHAR) == 2, "the wide calls assume UTF-16 SQLWCHAR (unixODBC default)");

namespace tark::db {

bool is_connection_state(std::string_view s) {
    if (s.size() != 5) return false;
    return s.starts_with("08") || s.starts_with("IM") || s == "HYT00" || s == "HYT01" || s == "01002";
}

namespace detail {

Handle::Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }

Handle& Handle::operator=(Handle&& o) noexcept {
    if (this != &o) {
        reset();
        type_ = o.type_;
        h_ = o.h_;
        o.h_ = SQL_NULL_HANDLE;
    }
    return *this;
}

Handle::~Handle() { reset(); }

void Handle::reset() noexcept {
    if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
    h_ = SQL_NULL_HANDLE;
}

SQLRETURN Handle::alloc(SQLSMALLINT type, SQLHANDLE parent) {
    reset();
    type_ = type;
    SQLHANDLE h = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(type, parent, &h);
    if (SQL_SUCCEEDED(rc)) h_ = h;
    return rc;
}

std::vector<SQLWCHAR> to_utf16(std::string_view s) {
    std::vector<SQLWCHAR> out;
    out.reserve(s.size() + 1);
    auto put = [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(cp));
        }
    };
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            put(0xFFFD);
            ++i;
            continue;
        }
        put(cp);
        i += len;
    }
    return out;
}

std::string to_utf8(const SQLWCHAR* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

Diagnostics diagnose(SQLSMALLINT type, SQLHANDLE h, bool wide) {
    Diagnostics d;
    if (h == SQL_NULL_HANDLE) return d;
    // A bound keeps a misbehaving driver from looping forever.
    for (SQLSMALLINT i = 1; i <= 32; ++i) {
        std::string state, msg;
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (wide) {
            SQLWCHAR st[6] = {};
            std::vector<SQLWCHAR> buf(1024);
            SQLRETURN rc =
                SQLGetDiagRecW(type, h, i, st, &native, buf.data(), static_cast<SQLSMALLINT>(buf.size()), &len);
            if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(buf.size())) {
                buf.resize(static_cast<size_t>(len) + 1);
                rc = SQLGetDiagRecW(type, h, i, st, &native, buf.data(), static_cast<SQLSMALLINT>(buf.size()), &len);
            }
            if (!SQL_SUCCEEDED(rc)) break;
            state = to_utf8(st, 5);
            msg = to_utf8(buf.data(), std::min<size_t>(std::max<SQLSMALLINT>(len, 0), buf.size() - 1));
        } else {
            SQLCHAR st[6] = {};
            std::vector<SQLCHAR> buf(1024);
            SQLRETURN rc =
                SQLGetDiagRec(type, h, i, st, &native, buf.data(), static_cast<SQLSMALLINT>(buf.size()), &len);
            if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(buf.size())) {
                buf.resize(static_cast<size_t>(len) + 1);
                rc = SQLGetDiagRec(type, h, i, st, &native, buf.data(), static_cast<SQLSMALLINT>(buf.size()), &len);
            }
            if (!SQL_SUCCEEDED(rc)) break;
            state.assign(reinterpret_cast<const char*>(st), 5);
            msg.assign(reinterpret_cast<const char*>(buf.data()),
                       std::min<size_t>(std::max<SQLSMALLINT>(len, 0), buf.size() - 1));
        }
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
        if (d.state.empty()) d.state = state;
        if (is_connection_state(state)) d.connection_lost = true;
        if (!d.text.empty()) d.text += "; ";
        d.text += "[" + state + "] " + msg;
    }
    return d;
}

}  // namespace detail

Connection::Connection(SQLHENV env, Kind kind) : kind_(kind) {
    if (!SQL_SUCCEEDED(dbc_.alloc(SQL_HANDLE_DBC, env))) {
        auto d = detail::diagnose(SQL_HANDLE_ENV, env, false);
        throw Error(d.text.empty() ? "SQLAllocHandle(DBC) failed" : d.text);
    }
}

Connection::~Connection() {
    statements_.clear();  // a disconnect frees them behind their handles' backs
    if (connected_) {
        // SQLDisconnect refuses while a transaction is open, and nothing half-done may stay.
        SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
        SQLDisconnect(dbc_.get());
    }
}

void Connection::fail(SQLSMALLINT type, SQLHANDLE h, std::string_view call) {
    auto d = detail::diagnose(type, h, wide());
    if (d.connection_lost) broken_ = true;
    // SQLite opens a file it cannot write read-only and keeps it so: such a connection is let go,
    // so that once the file can be written again the next connection opened writes it.
    if (kind_ == Kind::Sqlite && d.text.find("attempt to write a readonly database") != std::string::npos)
        broken_ = true;
    if (in_transaction_) failed_in_transaction_ = true;
    if (on_failure_) on_failure_(d.text);
    throw Error(d.text.empty() ? std::string(call) + " failed" : d.text);
}

void Connection::connect(const std::string& given, const PoolOptions& opts) {
    // Without StepAPI the SQLite driver copies a whole result set into memory before the first
    // row arrives; an export of a million rows would hold all of them. The driver runs a
    // statement the engine answered "busy" once more after a wait of its own (Timeout, in
    // milliseconds; 1 is the least it takes, and makes that the last try), and SQLite's own wait
    // for the file is set below, so the two tries together wait for the file as long as the
    // options say. Left to itself the driver tries again for as long as the file is held.
    const std::string cs = kind_ == Kind::Sqlite ? given + ";StepAPI=1;Timeout=1" : given;
    SQLRETURN rc;
    if (kind_ == Kind::SqlServer) {
        if (opts.login_timeout.count() > 0)
            SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(opts.login_timeout.count())),
                              SQL_IS_UINTEGER);
        query_timeout_ = static_cast<SQLULEN>(std::max<int64_t>(opts.query_timeout.count(), 0));
    }
    if (wide()) {
        auto w = detail::to_utf16(cs);
        rc = SQLDriverConnectW(dbc_.get(), nullptr, w.data(), static_cast<SQLSMALLINT>(w.size()), nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT);
    } else {
        rc = SQLDriverConnect(dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.data())),
                              static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    if (!SQL_SUCCEEDED(rc)) {
        broken_ = true;
        fail(SQL_HANDLE_DBC, dbc_.get(), "SQLDriverConnect");
    }
    connected_ = true;
    if (kind_ == Kind::Sqlite) {
        // Connections to one file then queue for its lock instead of failing "database is locked"
        // at once, for as long as busy_timeout says.
        busy_timeout_ = std::max(opts.busy_timeout, std::chrono::milliseconds(0));
        wait_for_file(busy_timeout_);
        // The write-ahead log is cut back to this size whenever it starts again from its
        // beginning, which it does at the first write after a checkpoint that no reader held back:
        // a log grown large while a long read held it does not stay that large.
        if (opts.wal_size_limit >= 0) run_direct("PRAGMA journal_size_limit=" + std::to_string(opts.wal_size_limit));
    }
}

void Connection::wait_for_file(std::chrono::milliseconds total) {
    if (kind_ != Kind::Sqlite) return;
    total = std::clamp(total, std::chrono::milliseconds(0), busy_timeout_);
    // Close enough to what it is: not worth a statement.
    const auto slack = std::max(busy_timeout_ / 50, std::chrono::milliseconds(1));
    if (file_wait_ && (total > *file_wait_ ? total - *file_wait_ : *file_wait_ - total) < slack) return;
    // The engine's wait, taken twice (see connect), is half of it.
    run_direct("PRAGMA busy_timeout=" + std::to_string((total.count() + 1) / 2));
    file_wait_ = total;
}

void Connection::run_direct(std::string_view sql) {
    detail::Handle st;
    if (!SQL_SUCCEEDED(st.alloc(SQL_HANDLE_STMT, dbc_.get()))) fail(SQL_HANDLE_DBC, dbc_.get(), "SQLAllocHandle(STMT)");
    SQLRETURN rc = SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                                 static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, st.get(), "SQLExecDirect");
    // The SQLite driver steps a statement that answers rows (a PRAGMA does) only when its first
    // row is fetched: until then it has not run.
    SQLSMALLINT cols = 0;
    if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(SQLNumResultCols(st.get(), &cols)) || cols == 0) return;
    while (SQL_SUCCEEDED(rc = SQLFetch(st.get()))) {}
    if (rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, st.get(), "SQLFetch");
}

std::string Connection::value_table_insert(size_t n) {
    if (!value_table_) {
        run_direct("create temp table if not exists temp.[tark_values] ([n] integer primary key, [v])");
        value_table_ = true;
    }
    // Rows of an earlier read beyond n stay: a read selects only the numbers it was given.
    std::string sql = "insert or replace into temp.[tark_values] ([n],[v]) values ";
    for (size_t i = 1; i <= n; ++i) {
        if (i > 1) sql += ',';
        sql += '(' + std::to_string(i) + ",?)";
    }
    return sql;
}

bool Connection::set_autocommit(bool on) {
    auto v = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    SQLRETURN rc = SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v)), SQL_IS_UINTEGER);
    return SQL_SUCCEEDED(rc);
}

void Connection::configure_statement(SQLHSTMT h) {
    // A driver that cannot time statements out says so with a warning; the statement still runs.
    if (query_timeout_ > 0)
        SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(query_timeout_), SQL_IS_UINTEGER);
}

bool Connection::end_transaction(bool commit) {
    const bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), commit ? SQL_COMMIT : SQL_ROLLBACK));
    after_transaction_end();
    return ok;
}

void Connection::after_transaction_end() { in_transaction_ = false; }

// SQLite's transactions are its own statements, run with the driver left in autocommit mode: the
// driver's manual mode opens a deferred transaction, which cannot wait for the write lock.
void Connection::begin_transaction() {
    if (kind_ == Kind::Sqlite) {
        run_direct("BEGIN IMMEDIATE");
    } else if (!set_autocommit(false)) {
        mark_broken();  // its transaction mode is unknown now
        fail(SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr(AUTOCOMMIT)");
    }
    in_transaction_ = true;
    failed_in_transaction_ = false;
}

void Connection::commit_transaction() {
    if (kind_ == Kind::Sqlite) {
        run_direct("COMMIT");
        after_transaction_end();
        return;
    }
    if (!end_transaction(true)) fail(SQL_HANDLE_DBC, dbc_.get(), "SQLEndTran(COMMIT)");
    // Autocommit goes back on only after a commit that worked; a failed one is rolled back.
    if (!set_autocommit(true)) {
        mark_broken();
        fail(SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr(AUTOCOMMIT)");
    }
}

bool Connection::rollback_transaction() noexcept {
    bool ok;
    if (kind_ == Kind::Sqlite) {
        try {
            run_direct("ROLLBACK");
            ok = true;
        } catch (...) {
            ok = false;  // also when the engine had rolled back by itself; the connection is renewed
        }
    } else {
        // Rollback comes first: switching autocommit back on would commit the open work.
        ok = end_transaction(false) && set_autocommit(true);
    }
    if (kind_ == Kind::Sqlite) after_transaction_end();
    if (!ok) mark_broken();
    return ok;
}

}  // namespace tark::db
