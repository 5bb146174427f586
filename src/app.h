#pragma once
// The application: owns everything the process shares and runs the start-up order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/context.h"
#include "platform/clock.h"
#include "platform/db/db.h"
#include "platform/settings.h"

namespace tark {

namespace db {
class Pool;
}
namespace http {
class Router;
class Server;
}  // namespace http
namespace core {
class Sweeper;
class SessionTable;
}  // namespace core
struct BasicDataState;
struct TasksState;
struct InspectionState;

struct AppOptions {
    Settings settings;
    // Why the settings file could not be read: start() opens the log, reports it there and on
    // standard error, and answers 1.
    std::string settings_error;
    // The program directory; empty means the executable's directory.
    std::string program_dir;
    const Clock* clock = nullptr;  // nullptr: the system clock
    std::string bind_address = "0.0.0.0";
    uint16_t api_port = 8884;
    uint16_t file_port = 8885;
    uint16_t upload_port = 8886;
    std::chrono::milliseconds sweep_interval{180000};
    size_t worker_threads = 32;
    size_t io_threads = 0;     // 0: one per core
    core::Context::Idle idle;  // waits of the background loops
    // Shown every statement the pool sends (see db::PoolOptions::observer); for tests.
    std::function<void(std::string_view sql, const std::vector<int16_t>& sql_types)> statement_observer = {};
    // SQLite: how long a statement waits for a file another process holds (db::PoolOptions); for tests.
    std::chrono::milliseconds db_busy_timeout = db::PoolOptions{}.busy_timeout;
};

class App {
public:
    explicit App(AppOptions opts);
    ~App();

    // Runs the start-up order up to serving the API. Answers 0, or the exit status when a step
    // ends the process (its message is printed).
    int start();
    // Blocks until the API listener stops; answers the exit status ("服务器错误" is printed).
    int wait();
    // Ends serving from inside (tests).
    void stop();
    // Ends serving on request from outside: wait() then stops the listeners, lets the running
    // handlers finish and answers 0. Safe to call from any thread.
    void terminate();

    uint16_t api_port() const { return api_bound_; }
    uint16_t file_port() const { return file_bound_; }
    uint16_t upload_port() const { return upload_bound_; }
    core::Context& context() { return ctx_; }
    http::Router& router() { return *router_; }

private:
    void init_log();
    int init_sql_pool();
    // A start-up problem the administrator has to fix: in the log and on standard error.
    void report(const std::string& text);
    void register_routes();

    AppOptions opts_;
    std::unique_ptr<Clock> own_clock_;
    std::unique_ptr<Log> log_;
    std::unique_ptr<db::Pool> pool_;
    std::unique_ptr<http::Router> router_;
    std::unique_ptr<http::Server> server_;
    std::unique_ptr<core::Sweeper> sweeper_;
    std::unique_ptr<core::SessionTable> sessions_;
    std::unique_ptr<BasicDataState> basic_;
    std::unique_ptr<TasksState> tasks_;
    std::unique_ptr<InspectionState> inspection_;
    core::Context ctx_;

    bool embedded_db_ = false;  // the database engine runs inside this process
    uint16_t api_bound_ = 0, file_bound_ = 0, upload_bound_ = 0;
    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    bool api_stopped_ = false;
    bool terminated_ = false;
    std::error_code api_error_;
};

// Which kind of database a driver name reaches.
bool is_sqlite_driver(const std::string& driver);

// The connection the settings name. An SQLite file named relatively lies in the program directory.
struct DbConfig {
    std::string connection;  // with the password
    std::string display;     // without it, for printing
    bool sqlite = false;
    std::string database;
    std::string driver;
    // SQL Server only; settings `login_timeout` and `query_timeout`, in seconds (0: no limit).
    std::chrono::seconds login_timeout{15};
    std::chrono::seconds query_timeout{60};
    // SQLite only: see db::PoolOptions.
    std::chrono::milliseconds busy_timeout = db::PoolOptions{}.busy_timeout;
    std::vector<std::string> problems;  // settings that could not be used as given, for the console
};
DbConfig db_config(const Settings& s, const std::string& program_dir);
// Opens the pool (no connection yet) and, for SQLite, applies the schema. Throws db::Error when the
// pool cannot be opened; a schema failure is answered in `schema_error`.
// `notice` hears of an SQLite file found replaced while running (see db::apply_sqlite_schema);
// `observer` is shown every statement the pool sends.
std::unique_ptr<db::Pool> open_pool(const DbConfig& cfg, std::string* schema_error,
                                    std::function<void(const std::string&)> notice = {},
                                    std::function<void(std::string_view, const std::vector<int16_t>&)> observer = {});
// What the administrator is told when the database the settings name cannot be used, a line
// each: the reason (the schema's failure on SQLite, else the driver's answer to one connect), the
// connection string without its password and, for a driver name unixODBC does not know, the names
// it knows. Empty when the database answers. The server and tark-useradd tell the same.
std::vector<std::string> database_problems(const DbConfig& cfg, db::Pool& pool, const std::string& schema_error);
// The SQLite schema built into the program.
const std::string& sqlite_schema();

}  // namespace tark
