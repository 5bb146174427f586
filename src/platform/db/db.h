#pragma once
// Our layer over ODBC: a pool of connections, statements whose values are always bound as
// parameters, and rows read with the system's null rules (a null text reads as empty text, a null
// number cannot be read and raises ScanError so the caller can skip that row).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/query.h"

namespace tark::db {

// A failed connect, prepare, execute or fetch. what() is the driver's diagnostic text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A column that cannot be read into the asked type (a null number, text that is no number).
class ScanError : public Error {
public:
    using Error::Error;
};

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
using Param = std::variant<Null, std::string, int32_t, int64_t, double>;
using Params = std::vector<Param>;

enum class Kind { SqlServer, Sqlite };

// The few differences between T-SQL and SQLite that statements need.
class Dialect {
public:
    explicit Dialect(Kind k) : kind_(k) {}
    Kind kind() const { return kind_; }

    // One page of a list by the system's paging rule: the first `count` rows in `order_col`
    // order (asc or desc) whose id is not among the first (index-1)*count matching ids.
    //   cols:  "[ID],[username]"      table: "[user]"
    //   where: "" or a condition with ? placeholders (without the word "where")
    // Returns the statement text; `params` receives the bound values (the where-values, and the
    // paging numbers, in placeholder order). A negative page size or offset makes the statement
    // fail as T-SQL's TOP does; SQLite would take a negative LIMIT as "all rows", so for SQLite
    // page() itself throws Error(kNegativeTopError). Build and run a page inside one try.
    std::string page(std::string_view cols, std::string_view table, std::string_view where, const Params& where_params,
                     int64_t index, int64_t count, bool ascending, Params& params,
                     std::string_view id_col = "ID") const;

    // "SELECT top 1 [ID] FROM [plan] order by ID desc" for T-SQL, its LIMIT form for SQLite.
    std::string newest_id(std::string_view table, std::string_view id_col = "ID") const;

    // "top n " / "" and " limit n" / "" helpers for fixed small limits.
    std::string top(int n) const;
    std::string limit(int n) const;

private:
    Kind kind_;
};

// Text of the error a negative TOP raises; also used for the SQLite form.
inline constexpr const char* kNegativeTopError = "A TOP N or FETCH rows count value may not be negative.";

class Connection;  // one ODBC connection (internal)
class BlockReader;
namespace detail {
class Cursor;
}

// One executed statement with its result set. Holds its connection until destroyed.
class Rows {
public:
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    ~Rows();

    // Advances to the next row; false at the end. Throws Error when the fetch fails.
    bool next();
    int columns() const;
    // Column values of the current row, columns numbered from 0, each read once, in order.
    std::string text(int col);                     // null reads as ""
    std::optional<std::string> opt_text(int col);  // null reads as nullopt
    int32_t i32(int col);                          // null or not a number: ScanError
    int64_t i64(int col);
    double f64(int col);
    std::optional<int64_t> opt_i64(int col);  // null reads as nullopt
    // Rows changed by an insert, update or delete (-1 when the driver cannot tell).
    int64_t affected() const;

private:
    friend class Pool;
    friend class Tx;
    friend class Writer;
    friend class BlockReader;
    struct Impl;
    explicit Rows(std::unique_ptr<Impl>);
    detail::Cursor& cursor();
    std::unique_ptr<Impl> impl_;
};

class Pool;

// Where statements run: the pool (each statement by itself) or one transaction. Code that runs
// rows either way takes this, so a bulk request can hand it its transaction.
class Statements {
public:
    virtual Rows query(std::string_view sql, const Params& params = {}) = 0;
    virtual int64_t exec(std::string_view sql, const Params& params = {}) = 0;
    // A declared statement: printed on the console first when it is shown (query.h).
    Rows query(const Query& q, const Params& params = {}) {
        echo(q);
        return query(q.text, params);
    }
    int64_t exec(const Query& q, const Params& params = {}) {
        echo(q);
        return exec(q.text, params);
    }

protected:
    ~Statements() = default;
};

// A transaction on one connection taken from the pool; rolls back unless commit() was called.
// Every statement text is prepared once per connection and kept there (a bounded number of them,
// the least recently used let go first), so rows run through one transaction, and requests one
// after another, execute the same prepared statement with new values.
class Tx final : public Statements {
public:
    using Statements::exec;
    using Statements::query;
    Tx(Tx&&) noexcept;
    ~Tx();
    Rows query(std::string_view sql, const Params& params = {}) override;
    int64_t exec(std::string_view sql, const Params& params = {}) override;
    // Throws Error when the commit fails; the work is then rolled back with the Tx.
    void commit();
    // Whether a statement or a fetch of this transaction failed. The engine may have ended the
    // transaction with it (SQLite: a trigger's RAISE(ROLLBACK), a full disk, an I/O error; SQL
    // Server: a deadlock victim, an error under XACT_ABORT), and a statement sent after that would
    // run by itself outside it: whoever goes on after a failure rolls back first.
    bool failed() const;

private:
    friend class Pool;
    struct Impl;
    explicit Tx(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

// One connection holding the embedded database's write turn, its statements each standing by
// itself (autocommit). For a few statements that must follow each other with no other writer of
// the process between them, without making them one transaction. On SQL Server it is just a
// connection of the pool.
class Writer final : public Statements {
public:
    using Statements::exec;
    using Statements::query;
    Writer(Writer&&) noexcept;
    ~Writer();
    Rows query(std::string_view sql, const Params& params = {}) override;
    int64_t exec(std::string_view sql, const Params& params = {}) override;

private:
    friend class Pool;
    struct Impl;
    explicit Writer(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

// Shown a statement's text and the ODBC SQL type each of its values is bound as (SQL_WVARCHAR,
// SQL_BIGINT, ... of sql.h), in placeholder order; the number of types is the number of values.
using StatementObserver = std::function<void(std::string_view sql, const std::vector<int16_t>& sql_types)>;

struct PoolOptions {
    int max_open = 10;
    int max_idle = 5;
    // SQLite only: how long a statement waits for the file while another process holds it (the
    // sqlite3 shell left in a transaction, a backup tool) before it fails with "database is
    // locked". A write counts its wait for the process's write turn in it, so writes queued
    // behind one that waits for the file fail as soon as it does.
    std::chrono::milliseconds busy_timeout{30000};
    // SQLite only: the size in bytes the write-ahead log is cut back to when it starts again from
    // its beginning (after a checkpoint that no reader held back); negative: never cut.
    int64_t wal_size_limit = int64_t{32} << 20;
    // SQL Server only: how long a connect, and one statement, may take before the driver gives up
    // (0: no limit). Without them a server that accepts and never answers holds a pool connection,
    // and the request on it, for good.
    std::chrono::seconds login_timeout{15};
    std::chrono::seconds query_timeout{60};
    // Shown every statement the pool sends, in a transaction too, before it runs and on the thread
    // that sends it. For tests that look at what the server sends; empty in the server.
    StatementObserver observer = {};
};

// The one pool of the process. Opening makes no connection: the first statement connects, and a
// server that cannot be reached shows only as failing statements. At most max_open connections
// exist; a statement that finds them all in use waits for one. A connection whose statement failed
// with a connection-level error is discarded and replaced on the next use.
class Pool final : public Statements {
public:
    using Statements::exec;
    using Statements::query;
    // Throws Error when the ODBC environment cannot be set up.
    Pool(std::string connection_string, Kind kind, PoolOptions opts = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    const Dialect& dialect() const { return dialect_; }

    // Runs a statement that returns rows; the connection is held until the Rows are destroyed.
    Rows query(std::string_view sql, const Params& params = {}) override;
    // Runs a statement that returns no rows; answers the number of rows changed.
    int64_t exec(std::string_view sql, const Params& params = {}) override;
    // As query(), for a statement whose rows may be many (an export): they come from the
    // database as they are fetched, so memory does not grow with their number.
    Rows stream(std::string_view sql, const Params& params = {});
    Rows stream(const Query& q, const Params& params = {}) {
        echo(q);
        return stream(q.text, params);
    }
    // A transaction: where a handler's rule asks for one, and for the rows of a bulk request.
    // On SQLite it holds the write turn of the process from its start to its end, as every
    // writing statement does while it runs (see Writer).
    Tx begin();
    Writer writer();
    // Whether a writer of this process is waiting for the write turn that the calling thread
    // holds (SQLite); always false on SQL Server. A long run of transactions ends the one it is in
    // when this says so, so that a single statement of another user waits for one short
    // transaction at most.
    bool writers_waiting() const;

    int open_connections() const;
    // Threads waiting for a connection, every one being taken.
    int waiting_for_connection() const;
    int idle_connections() const;
    // Statements prepared so far on all connections (a text run again on a connection is not
    // prepared again).
    int64_t prepares() const;

    // Connects once, for the start-up report: answers the driver's reason when that fails, else "".
    std::string try_connect();

private:
    friend class Rows;
    friend class Tx;
    friend class Writer;
    friend void apply_sqlite_schema(Pool&, const std::string&, std::function<void(const std::string&)>);
    void bootstrap_sqlite(const std::string& schema_sql, std::function<void(const std::string&)> notice);
    struct Impl;
    Rows read(std::string_view sql, const Params& params, bool stream);
    std::shared_ptr<Impl> impl_;
    Dialect dialect_;
};

// Builds "driver={D};SERVER=s;UID=u;PWD=p;DATABASE=d". A value holding ';', '{' or '}' is
// brace-quoted (a '}' inside doubled), the standard ODBC form.
std::string connection_string(std::string_view driver, std::string_view server, std::string_view user,
                              std::string_view password, std::string_view database);
// The string for the SQLite3 driver, which cannot read a ';' inside any value: the file name
// first, then step-by-step fetching (StepAPI=1), then SERVER, UID and PWD, quoted as above.
std::string sqlite_connection_string(std::string_view driver, std::string_view server, std::string_view user,
                                     std::string_view password, std::string_view database);
// The value of attribute `key` (any case) in a connection string, braces undone; "" when absent.
std::string connection_attribute(std::string_view connection_string, std::string_view key);
// The same string with the password's value left out ("PWD=;"), for printing.
std::string connection_string_for_display(std::string_view driver, std::string_view server, std::string_view user,
                                          std::string_view database);
// The driver names unixODBC knows (what `odbcinst -q -d` lists).
std::vector<std::string> installed_drivers();
// Value of one connection-string quoting step (exposed for tests).
std::string odbc_quote(std::string_view value);

// Whether an SQLSTATE says the connection itself is unusable (class 08, HYT00, HYT01, 01002, IM*),
// so the pool discards it (exposed for tests).
bool is_connection_state(std::string_view sqlstate);

// Applies the schema file (statements separated by ";" at line ends) to an SQLite database:
// creates what is missing and never drops; sets journal_mode=WAL on the file. The pool keeps it
// for a file found in place of the one its connections opened (a restore that moves a copy over
// the database file): it lets those connections go, the last of them emptying the write-ahead log
// the old file leaves at the path, opens the file at the path, applies the schema there as well
// and tells `notice`. While that log cannot be emptied, every statement fails and `notice` hears
// why; so does it, once until a write goes through again, of a file that refuses writes (whose
// owner, or mount, keeps this process from writing it) and of a file another program holds locked
// past the busy limit.
void apply_sqlite_schema(Pool& pool, const std::string& schema_sql,
                         std::function<void(const std::string&)> notice = {});

}  // namespace tark::db
