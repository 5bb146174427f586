#pragma once
// Inside of the db layer: ODBC handles, one connection, one executed statement and the pool's
// bookkeeping. Nothing outside src/platform/db includes this.
#include <sql.h>
#include <sqlext.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace tark::db {

namespace detail {

// Owns one ODBC handle and frees it once.
class Handle {
public:
    Handle() = default;
    Handle(Handle&& o) noexcept;
    Handle& operator=(Handle&& o) noexcept;
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Allocates a handle of `type` under `parent`; answers SQLAllocHandle's result.
    SQLRETURN alloc(SQLSMALLINT type, SQLHANDLE parent);
    SQLHANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }

private:
    void reset() noexcept;
    SQLSMALLINT type_ = 0;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

struct Diagnostics {
    std::string text;   // "[SQLSTATE] message" records joined by "; "
    std::string state;  // SQLSTATE of the first record
    bool connection_lost = false;
};
// Reads every diagnostic record of a handle. `wide` uses the UTF-16 calls, so a server's message
// in any language arrives intact.
Diagnostics diagnose(SQLSMALLINT type, SQLHANDLE h, bool wide);

// UTF-8 <-> UTF-16 as SQLWCHAR (two bytes with unixODBC). Malformed input becomes U+FFFD.
std::vector<SQLWCHAR> to_utf16(std::string_view utf8);
std::string to_utf8(const SQLWCHAR* s, size_t n);

}  // namespace detail

// One ODBC connection. Knows whether it may go back to the pool.
class Connection {
public:
    Connection(SQLHENV env, Kind kind);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and prepares the session; throws Error with the driver's text.
    void connect(const std::string& connection_string, const PoolOptions& opts);

    SQLHDBC dbc() const { return dbc_.get(); }
    Kind kind() const { return kind_; }
    // SQL Server gets text as UTF-16 so that no client code page can mangle it.
    bool wide() const { return kind_ == Kind::SqlServer; }
    bool broken() const { return broken_; }
    void mark_broken() { broken_ = true; }

    // Throws Error carrying the diagnostics of `h`; a connection-level state marks this connection
    // broken so the pool drops it.
    [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, std::string_view call);

    bool set_autocommit(bool on);
    bool end_transaction(bool commit);

private:
    void run_direct(std::string_view sql);

    detail::Handle dbc_;
    Kind kind_;
    bool connected_ = false;
    bool broken_ = false;
};

namespace detail {

class PoolCore;

// A connection out of the pool; it goes back, or is closed when broken, on destruction.
class Lease {
public:
    Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> conn);
    ~Lease();
    std::thread::id owner() const { return owner_; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& conn() { return *conn_; }

private:
    std::shared_ptr<PoolCore> pool_;
    std::unique_ptr<Connection> conn_;
    std::thread::id owner_ = std::this_thread::get_id();
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
public:
    PoolCore(std::string connection_string, Kind kind, PoolOptions opts);
    ~PoolCore();

    // Waits for a free slot, reuses an idle connection or opens a new one. A thread that already
    // holds a connection (reading rows while it runs another statement) never waits: with every
    // connection held by such threads, waiting would never end.
    std::shared_ptr<Lease> acquire();
    void release(std::unique_ptr<Connection> conn, std::thread::id owner) noexcept;
    int open() const;
    int idle() const;

private:
    Handle env_;  // declared first: every connection must be gone before it is freed
    std::string connection_string_;
    Kind kind_;
    PoolOptions opts_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0;
    std::unordered_map<std::thread::id, int> held_;  // connections held, by thread
};

// One prepared and executed statement and its result set.
class Cursor {
public:
    explicit Cursor(std::shared_ptr<Lease> lease);
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // `rows`: the caller reads a result set, so leading row-count-only results are skipped;
    // otherwise all results are drained so that an error in any of them surfaces here.
    void run(std::string_view sql, const Params& params, bool rows);
    bool next();
    int columns() const { return columns_; }
    int64_t affected() const { return affected_; }
    // For readers that bind the result's columns themselves.
    SQLHSTMT handle() const { return stmt_.get(); }
    Connection& connection() { return lease_->conn(); }

    std::optional<std::string> text(int col);
    std::optional<int64_t> integer(int col);
    std::optional<double> real(int col);

private:
    struct Bound {
        std::string text;
        std::vector<SQLWCHAR> wtext;
        int32_t i32 = 0;
        int64_t i64 = 0;
        double f64 = 0;
        char dummy = 0;
        SQLLEN ind = 0;
    };
    void bind(const Params& params);
    SQLUSMALLINT take(int col);
    bool is_text_column(SQLUSMALLINT n);
    std::optional<std::string> read_text(SQLUSMALLINT n);
    [[noreturn]] void fail_read(SQLUSMALLINT n);

    std::shared_ptr<Lease> lease_;  // declared first: the statement is freed before it goes back
    Handle stmt_;
    std::vector<Bound> bound_;
    std::vector<SQLLEN> types_;  // concise SQL type per column, looked up on first need
    int columns_ = 0;
    int64_t affected_ = -1;
    bool on_row_ = false;
    bool done_ = false;
    int last_col_ = -1;
};

}  // namespace detail
}  // namespace tark::db
