#pragma once
// Inside of the db layer: ODBC handles, one connection, one executed statement and the pool's
// bookkeeping. Nothing outside src/platform/db includes this.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/statement_cache.h"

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
    // SQL Server: whether a text too long for nvarchar(4000) is bound as SQL_WLONGVARCHAR rather
    // than as SQL_WVARCHAR of unlimited size (see text_bind_type in statement.cpp). Asked of the
    // driver on first need.
    bool long_text_as_long_type();
    bool broken() const { return broken_; }
    void mark_broken() { broken_ = true; }
    // Shown the driver's text of every failure fail() throws (the pool explains some of them).
    void on_failure(std::function<void(const std::string&)> f) { on_failure_ = std::move(f); }

    // Throws Error carrying the diagnostics of `h`; a connection-level state marks this connection
    // broken so the pool drops it.
    [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, std::string_view call);

    // SQLite: how long the next statements may wait for the file while another process holds it,
    // at most busy_timeout of the options (the rest of a write's limit after it waited for the
    // write turn). Throws Error when the setting cannot be made.
    void wait_for_file(std::chrono::milliseconds total);
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }
    // SQLite: opened while the file could not be written, so opened read-only for good.
    bool opened_read_only() const { return opened_read_only_; }
    void set_opened_read_only() { opened_read_only_ = true; }

    bool set_autocommit(bool on);
    bool end_transaction(bool commit);
    // Gives a new statement handle the connection's statement options (the query timeout).
    void configure_statement(SQLHSTMT h);

    // A transaction on this connection. SQLite takes the write lock at the start: a transaction
    // that reads and then writes would otherwise fail at once, without waiting, when another
    // connection wrote in between. Each throws Error with the driver's text.
    void begin_transaction();
    void commit_transaction();
    // Leaves the connection in autocommit mode again; false (and the connection marked broken)
    // when that cannot be done.
    bool rollback_transaction() noexcept;

    bool in_transaction() const { return in_transaction_; }
    // Whether a call failed on this connection since its transaction began (see Tx::failed).
    bool failed_in_transaction() const { return failed_in_transaction_; }
    // Prepared statements of this connection by text, kept from request to request and gone with
    // the connection (a broken one, or one to a replaced file). A statement changed under them by
    // another connection's schema change is prepared again by SQLite when it next runs.
    detail::StatementCache<detail::Handle>& statements() { return statements_; }

    // SQLite: the statement that puts a streamed read's `n` values into this connection's table
    // of values, which the read's text then selects instead of holding placeholders (see
    // Cursor::run). The table is made on first use.
    std::string value_table_insert(size_t n);

private:
    void run_direct(std::string_view sql);
    void after_transaction_end();

    detail::Handle dbc_;
    Kind kind_;
    bool connected_ = false;
    bool broken_ = false;
    std::function<void(const std::string&)> on_failure_;
    SQLULEN query_timeout_ = 0;  // seconds; 0 leaves the driver's default
    bool in_transaction_ = false;
    bool failed_in_transaction_ = false;
    bool value_table_ = false;
    bool opened_read_only_ = false;
    std::chrono::milliseconds busy_timeout_{0};
    std::optional<std::chrono::milliseconds> file_wait_;  // what the engine was last told
    std::optional<bool> long_text_as_long_type_;
    detail::StatementCache<detail::Handle> statements_{kStatementsKept};
    static constexpr size_t kStatementsKept = 64;
};

namespace detail {

class PoolCore;

// A connection out of the pool; it goes back, or is closed when broken, on destruction.
class Lease {
public:
    Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> conn, uint64_t generation = 0);
    ~Lease();
    std::thread::id owner() const { return owner_; }
    // Which opening of the database file the connection belongs to (see PoolCore).
    uint64_t generation() const { return generation_; }
    PoolCore& pool() { return *pool_; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& conn() { return *conn_; }

private:
    std::shared_ptr<PoolCore> pool_;
    std::unique_ptr<Connection> conn_;
    std::thread::id owner_ = std::this_thread::get_id();
    uint64_t generation_ = 0;
};

// Identity of a file: what a path leads to, as opposed to the name.
struct FileId {
    uint64_t dev = 0, ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(const std::string& path);

class PoolCore : public std::enable_shared_from_this<PoolCore> {
public:
    PoolCore(std::string connection_string, Kind kind, PoolOptions opts);
    ~PoolCore();

    // Waits for a free slot, reuses an idle connection or opens a new one. A thread that already
    // holds a connection (reading rows while it runs another statement) never waits: with every
    // connection held by such threads, waiting would never end.
    std::shared_ptr<Lease> acquire();
    void release(std::unique_ptr<Connection> conn, std::thread::id owner, uint64_t generation) noexcept;
    int open() const;
    int idle() const;
    int waiting() const;  // threads waiting for a connection
    void count_prepare() { prepares_.fetch_add(1, std::memory_order_relaxed); }
    int64_t prepares() const { return prepares_.load(std::memory_order_relaxed); }
    // Tells the options' observer, when there is one, of a statement about to run.
    bool observed() const { return static_cast<bool>(opts_.observer); }
    void observe(std::string_view sql, const std::vector<int16_t>& sql_types) const {
        if (opts_.observer) opts_.observer(sql, sql_types);
    }

    // SQLite: the schema to apply to a file found in place of the one the connections opened,
    // and whom to tell about it.
    void keep_schema(std::string schema_sql, std::function<void(const std::string&)> notice);
    // Throws when the connection's statement may have gone to a file no longer at the path.
    void verify_file(const Lease& lease);
    // A write succeeded: a file that refused writes or was held by another program is told of
    // again when that happens again.
    void wrote() noexcept;

private:
    static constexpr int kMaxPassedOver = 16;
    // Waits until a connection may be taken by the calling thread (see pool.cpp).
    void wait_for_slot(std::unique_lock<std::mutex>& lk);
    void notice_replaced_file(std::unique_lock<std::mutex>& lk);
    void adopt_file(const std::shared_ptr<Lease>& lease, const std::optional<FileId>& before);
    // Takes the last connection to a replaced file out of keeper_ when no other one is left, empties
    // the log through it and closes it. Called with the lock held; unlocks while it works.
    void let_go_of_replaced_file(std::unique_lock<std::mutex>& lk) noexcept;
    // Throws while the log beside a replaced file may still be that file's, before any connection
    // opens the file now at the path (which would apply that log to it).
    void refuse_beside_replaced_log(std::unique_lock<std::mutex>& lk);
    // Tells, once a file, why the file refuses writes, when the driver's text says it does; and,
    // once until a write succeeds again, that another program holds the file locked.
    void explain_refused_write(const std::string& driver_text);
    void explain_locked_file();
    // The notice to tell, the first time `told` is set (empty after that, or without a notice).
    std::function<void(const std::string&)> notice_once(bool& told);
    // Whether this process may write the file now.
    bool writable_again() const;

    Handle env_;  // declared first: every connection must be gone before it is freed
    std::string connection_string_;
    Kind kind_;
    PoolOptions opts_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0;
    std::unordered_map<std::thread::id, int> held_;  // connections held, by thread
    // Threads waiting for a connection, of each lane, and the interactive ones that took one since
    // the first bulk one waiting came.
    int interactive_waiting_ = 0;
    int bulk_waiting_ = 0;
    int passed_over_ = 0;

    // SQLite: the database file, what it was when the connections of this generation opened it
    // (unset until the first of them has), and the connections of earlier generations still open.
    std::string file_;
    std::optional<FileId> opened_;
    uint64_t generation_ = 0;
    int stale_ = 0;
    std::string schema_;
    bool schema_due_ = false;
    std::function<void(const std::string&)> notice_;
    // A connection to the replaced file, kept (counted in open_ and stale_) so that the last one to
    // go can empty the log the file leaves at the path; and whether that log may still hold pages.
    std::unique_ptr<Connection> keeper_;
    bool replaced_log_ = false;
    bool refusal_told_ = false;
    bool readonly_told_ = false;
    bool locked_told_ = false;
    std::atomic<bool> told_{false};  // one of the two above is set
    std::atomic<int64_t> prepares_{0};
};

// One prepared and executed statement and its result set.
class Cursor {
public:
    explicit Cursor(std::shared_ptr<Lease> lease);
    // A statement that ended cleanly goes back to its connection's cache, closed and unbound.
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // `rows`: the caller reads a result set, so leading row-count-only results are skipped;
    // otherwise all results are drained so that an error in any of them surfaces here.
    // `stream`: the rows may be many. The SQLite driver steps through a statement's rows as they
    // are fetched only when the statement has no parameters; with one it copies the whole result
    // into memory first. So on SQLite the values go into the connection's table of values and
    // the statement reads them from there, every value still bound, never written into the text.
    void run(std::string_view sql, const Params& params, bool rows, bool stream = false);
    bool next();
    int columns() const { return columns_; }
    int64_t affected() const { return affected_; }
    // Runs the next statement from a handle of its own, freed after it: for a text run once.
    void run_once() { keep_ = false; }
    // The statement is freed at the end rather than kept: for one left in a state of its own.
    void forget() { reusable_ = false; }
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
    void execute(std::string_view sql, const Params& params, bool rows);
    void bind(const Params& params);
    SQLUSMALLINT take(int col);
    bool is_text_column(SQLUSMALLINT n);
    std::optional<std::string> read_text(SQLUSMALLINT n);
    [[noreturn]] void fail_read(SQLUSMALLINT n);
    // Fails through the connection; the statement is not kept.
    [[noreturn]] void fail(std::string_view call);

    std::shared_ptr<Lease> lease_;  // declared first: the statement is freed before it goes back
    Handle stmt_;
    std::string sql_;
    bool keep_ = true;       // the handle comes from, and goes back to, the connection's cache
    bool reusable_ = false;  // set once the statement ran; cleared by any failure
    std::vector<Bound> bound_;
    std::vector<SQLLEN> types_;  // concise SQL type per column, looked up on first need
    int columns_ = 0;
    int64_t affected_ = -1;
    bool on_row_ = false;
    bool done_ = false;
    int last_col_ = -1;
};

// `sql` with its i-th placeholder (outside literals, quoted names and comments) replaced by
// `value(i)`, i from 1; nullopt when the text does not hold exactly `n` placeholders.
std::optional<std::string> replace_placeholders(std::string_view sql, size_t n,
                                                const std::function<std::string(size_t)>& value);

// Runs the schema's statements on one connection (see apply_sqlite_schema).
void run_sqlite_schema(const std::shared_ptr<Lease>& lease, const std::string& schema_sql);

}  // namespace detail
}  // namespace tark::db
