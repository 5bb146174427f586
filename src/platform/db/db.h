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
    std::string page(std::string_view cols, std::string_view table, std::string_view where,
                     const Params& where_params, int64_t index, int64_t count, bool ascending,
                     Params& params, std::string_view id_col = "ID") const;

    // "SELECT top 1 [ID] FROM [plan] order by ID desc" for T-SQL, its LIMIT form for SQLite.
    std::string newest_id(std::string_view table, std::string_view id_col = "ID") const;

    // "top n " / "" and " limit n" / "" helpers for fixed small limits.
    std::string top(int n) const;
    std::string limit(int n) const;

private:
    Kind kind_;
};

// Text of the error a negative TOP raises; also used for the SQLite form.
inline constexpr const char* kNegativeTopError =
    "A TOP N or FETCH rows count value may not be negative.";

class Connection;  // one ODBC connection (internal)
class BlockReader;
namespace detail { class Cursor; }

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
    std::string text(int col);                  // null reads as ""
    std::optional<std::string> opt_text(int col);  // null reads as nullopt
    int32_t i32(int col);                       // null or not a number: ScanError
    int64_t i64(int col);
    double f64(int col);
    std::optional<int64_t> opt_i64(int col);    // null reads as nullopt
    // Rows changed by an insert, update or delete (-1 when the driver cannot tell).
    int64_t affected() const;

private:
    friend class Pool;
    friend class Tx;
    friend class BlockReader;
    struct Impl;
    explicit Rows(std::unique_ptr<Impl>);
    detail::Cursor& cursor();
    std::unique_ptr<Impl> impl_;
};

class Pool;

// A transaction on one connection taken from the pool; rolls back unless commit() was called.
class Tx {
public:
    Tx(Tx&&) noexcept;
    ~Tx();
    Rows query(std::string_view sql, const Params& params = {});
    int64_t exec(std::string_view sql, const Params& params = {});
    void commit();

private:
    friend class Pool;
    struct Impl;
    explicit Tx(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

struct PoolOptions {
    int max_open = 10;
    int max_idle = 5;
    // SQLite only: how long a connection waits on a busy file before the statement fails.
    std::chrono::milliseconds busy_timeout{30000};
};

// The one pool of the process. Opening makes no connection: the first statement connects, and a
// server that cannot be reached shows only as failing statements. At most max_open connections
// exist; a statement that finds them all in use waits for one. A connection whose statement failed
// with a connection-level error is discarded and replaced on the next use.
class Pool {
public:
    // Throws Error when the ODBC environment cannot be set up.
    Pool(std::string connection_string, Kind kind, PoolOptions opts = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    const Dialect& dialect() const { return dialect_; }

    // Runs a statement that returns rows; the connection is held until the Rows are destroyed.
    Rows query(std::string_view sql, const Params& params = {});
    // Runs a statement that returns no rows; answers the number of rows changed.
    int64_t exec(std::string_view sql, const Params& params = {});
    // A transaction; used only where a handler's rule asks for one.
    Tx begin();

    int open_connections() const;
    int idle_connections() const;

private:
    friend class Rows;
    friend class Tx;
    struct Impl;
    std::shared_ptr<Impl> impl_;
    Dialect dialect_;
};

// Builds "driver={D};SERVER=s;UID=u;PWD=p;DATABASE=d". A value holding ';', '{' or '}' is
// brace-quoted (a '}' inside doubled), the standard ODBC form.
std::string connection_string(std::string_view driver, std::string_view server, std::string_view user,
                              std::string_view password, std::string_view database);
// The same string with the password's value left out ("PWD=;"), for printing.
std::string connection_string_for_display(std::string_view driver, std::string_view server,
                                          std::string_view user, std::string_view database);
// Value of one connection-string quoting step (exposed for tests).
std::string odbc_quote(std::string_view value);

// Whether an SQLSTATE says the connection itself is unusable (class 08, HYT00, HYT01, 01002, IM*),
// so the pool discards it (exposed for tests).
bool is_connection_state(std::string_view sqlstate);

// Applies the schema file (statements separated by ";" at line ends) to an SQLite database:
// creates what is missing and never drops; sets journal_mode=WAL on the file.
void apply_sqlite_schema(Pool& pool, const std::string& schema_sql);

}  // namespace tark::db
