#include "app.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "ModulePath/ModulePath.h"
#include "basic_data/basic_data_state.h"
#include "core/sessions.h"
#include "core/sweeper.h"
#include "inspection/inspection_state.h"
#include "platform/cpu.h"
#include "platform/db/db.h"
#include "platform/held_output.h"
#include "platform/http/http.h"
#include "platform/limits.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tasks/tasks_state.h"

namespace tark {

namespace fs = std::filesystem;

// How long a stop asked for from outside waits for the requests that are running.
constexpr std::chrono::seconds kStopGrace{20};

namespace {

// An engine inside this process makes handlers processor work. In WAL mode its readers neither
// block each other nor wait for the writer (the file lock still takes writers one at a time), so
// reads scale with processors: one interactive turn a processor but one, which stays free for the
// I/O threads, so the heartbeat and the other inline routes keep their pace under load. Bulk work
// has turns of its own, half the processors, so that an import or an export never holds a page,
// a login or a single write. With a database server the workers mostly wait on it, so all run.
size_t embedded_interactive_turns() { return std::max(1u, usable_cores() - 1); }
size_t embedded_bulk_turns() { return std::max(1u, usable_cores() / 2); }

}  // namespace

bool is_sqlite_driver(const std::string& driver) { return ascii_lower(driver).find("sqlite") != std::string::npos; }

App::App(AppOptions opts) : opts_(std::move(opts)) {
    if (!opts_.clock) {
        own_clock_ = std::make_unique<SystemClock>();
        opts_.clock = own_clock_.get();
    }
    ctx_.clock = opts_.clock;
    ctx_.idle = opts_.idle;
    log_ = std::make_unique<Log>(*opts_.clock);
    ctx_.log = log_.get();
    router_ = std::make_unique<http::Router>();
}

App::~App() {
    stop();
    if (sweeper_) sweeper_->stop();
    server_.reset();  // no handler runs from here on
    if (tasks_) tasks_->stop();
    if (basic_) basic_->stop();
    if (inspection_) inspection_->stop();
    if (log_) log_->flush();
}

void App::init_log() {
    log_->close_console();
    std::string err;
    std::string dir = opts_.program_dir.empty() ? GetModuleCurrentPath(&err) : opts_.program_dir;
    ctx_.program_dir = dir;
    if (dir.empty()) {
        report("ModulePath.GetModuleCurrentPath() failed err: " + err);
        return;
    }
    console("modelePath: " + dir);
    std::vector<std::string> problems;
    if (!log_->open_file(dir + "/logs", log_file_options(opts_.settings, problems)))
        report("cannot open the log file " + dir + "/logs/tark.log");
    for (const auto& p : problems) report("settings: " + p);
}

namespace {

bool all_digits(std::string_view v) { return !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), is_digit); }

// Seconds of a database setting: nine digits at most, as the drivers take them.
std::chrono::seconds seconds_setting(const Settings& s, const char* key, std::chrono::seconds dflt,
                                     std::vector<std::string>& problems) {
    return std::chrono::seconds(s.get_uint(key, uint64_t(dflt.count()), "a number of seconds", problems, 999'999'999));
}

// The drivers take the port as part of SERVER ("host,1433"); a `port` setting is added there when
// the server names none, so that it is never silently ignored.
std::string server_with_port(std::string server, const std::string& port, std::vector<std::string>& problems) {
    if (port.empty()) return server;
    const bool valid = all_digits(port) && std::stol(port) >= 1 && std::stol(port) <= 65535;
    if (!valid) {
        problems.push_back("port = " + port + " is not a port number; it is not used");
    } else if (server.empty()) {
        problems.push_back("port = " + port + " is not used: no server is set");
    } else if (server.find(',') != std::string::npos) {
        problems.push_back("port = " + port + " is not used: server = " + server + " names its port");
    } else {
        server += "," + port;
    }
    return server;
}

// Every connection is a descriptor: the soft limit goes as high as the hard one allows (65,536 at
// most). Answers the limit in force.
uint64_t raise_descriptor_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    const rlim_t want = std::min<rlim_t>(rl.rlim_max, 65536);
    if (rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return uint64_t(rl.rlim_cur);
}

// The transport's limits from the settings (seconds, bytes a second, connections); the cap
// always leaves descriptors for files, the database and the log. A value that is not a number is
// told in `problems`.
void transport_settings(const Settings& s, uint64_t descriptors, http::ServerOptions& so,
                        std::vector<std::string>& problems) {
    auto secs = [&](const char* key) {
        const uint64_t n = s.get_uint(key, 60, "a number of seconds", problems);
        return std::chrono::seconds(std::clamp<uint64_t>(n, 1, 86400));
    };
    so.idle_timeout = secs("idle_timeout");
    so.header_timeout = secs("header_timeout");
    so.body_timeout = secs("body_timeout");
    so.send_timeout = secs("send_timeout");
    so.body_min_rate = s.get_uint("body_min_rate", so.body_min_rate, "a number of bytes a second", problems);
    const uint64_t most = descriptors - std::min<uint64_t>(256, descriptors / 2);
    so.max_connections =
        size_t(std::clamp<uint64_t>(s.get_uint("max_connections", most, "a number of connections", problems), 1, most));
}

// What the settings say that the embedded driver does not take: a driver name that is not the
// embedded default's, settings that mean nothing to it (their values are not shown: one is the
// password), and a database whose folder is missing, which a mistyped path would otherwise turn
// into a new empty database without a word.
void embedded_settings_problems(const Settings& s, const std::string& driver, const std::string& database,
                                std::vector<std::string>& problems) {
    // Debian registers SQLite 2's driver (libsqliteodbc.so, package libsqliteodbc) as "SQLite".
    if (ascii_lower(driver) == "sqlite")
        problems.push_back("driver = " + driver +
                           " names the ODBC driver of SQLite 2 (libsqliteodbc.so); the embedded default is "
                           "driver = SQLite3");
    for (const char* key : {"server", "port", "user", "password", "login_timeout", "query_timeout"})
        if (!s.get(key).empty())
            problems.push_back(std::string(key) + " is set but means nothing with the " + driver +
                               " driver: it is not used");
    if (database.empty()) return;
    const fs::path folder = fs::path(database).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec) && !ec)
        problems.push_back("database = " + database + ": the folder " + folder.string() +
                           " does not exist; it is made, and the database starts empty there");
}

}  // namespace

DbConfig db_config(const Settings& s, const std::string& program_dir) {
    DbConfig c;
    std::string driver = s.get("driver");
    if (driver.empty()) driver = "SQL Server";
    c.driver = driver;
    std::string server = s.get("server");
    const std::string user = s.get("user"), password = s.get("password");
    c.database = s.get("database");
    c.sqlite = is_sqlite_driver(driver);
    if (!c.sqlite) {
        server = server_with_port(server, s.get("port"), c.problems);
        c.login_timeout = seconds_setting(s, "login_timeout", c.login_timeout, c.problems);
        c.query_timeout = seconds_setting(s, "query_timeout", c.query_timeout, c.problems);
    }
    if (c.sqlite && !c.database.empty() && fs::path(c.database).is_relative() && !program_dir.empty())
        c.database = program_dir + "/" + c.database;
    if (c.sqlite) embedded_settings_problems(s, driver, c.database, c.problems);
    c.connection = c.sqlite ? db::sqlite_connection_string(driver, server, user, password, c.database)
                            : db::connection_string(driver, server, user, password, c.database);
    c.display = db::connection_string_for_display(driver, server, user, c.database);
    // FreeTDS, left to find the protocol itself, answers a login timeout by retrying with the
    // Sybase protocol and then waits on without a limit; SQL Server speaks 7.x, and a server older
    // than 7.4 answers a 7.4 login with its own version.
    if (!c.sqlite && ascii_lower(driver).find("freetds") != std::string::npos) {
        c.connection += ";TDS_Version=7.4";
        c.display += ";TDS_Version=7.4";
    }
    return c;
}

std::unique_ptr<db::Pool> open_pool(const DbConfig& cfg, std::string* schema_error,
                                    std::function<void(const std::string&)> notice,
                                    std::function<void(std::string_view, const std::vector<int16_t>&)> observer) {
    if (cfg.sqlite && !cfg.database.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(cfg.database).parent_path(), ec);
    }
    db::PoolOptions po;
    po.login_timeout = cfg.login_timeout;
    po.query_timeout = cfg.query_timeout;
    po.busy_timeout = cfg.busy_timeout;
    // An embedded connection costs a file handle and its page cache, nothing on a server, and a
    // new one reads the schema again and starts with a cold cache: with every worker busy the
    // pool keeps all of them rather than closing and reopening one per request.
    // Reads in WAL mode run side by side, one a worker turn of either lane (App::start): each
    // turn finds a connection free, with room beside them for the six background loops and a
    // few handlers outside their turns (a login after its password hash).
    if (cfg.sqlite)
        po.max_open = std::max(po.max_open, static_cast<int>(embedded_interactive_turns() + embedded_bulk_turns()) + 8);
    if (cfg.sqlite) po.max_idle = po.max_open;
    po.observer = std::move(observer);
    auto pool = std::make_unique<db::Pool>(cfg.connection, cfg.sqlite ? db::Kind::Sqlite : db::Kind::SqlServer, po);
    if (cfg.sqlite) {
        try {
            db::apply_sqlite_schema(*pool, sqlite_schema(), std::move(notice));
        } catch (const std::exception& e) {
            if (schema_error) *schema_error = e.what();
        }
    }
    return pool;
}

std::vector<std::string> database_problems(const DbConfig& cfg, db::Pool& pool, const std::string& schema_error) {
    std::vector<std::string> lines;
    if (!schema_error.empty()) {
        lines.push_back("schema: " + schema_error);
    } else if (!cfg.sqlite) {
        if (std::string why = pool.try_connect(); !why.empty()) lines.push_back("database not reachable: " + why);
    }
    if (lines.empty()) return lines;
    lines.push_back("connection: " + cfg.display);
    auto drivers = db::installed_drivers();
    if (std::find(drivers.begin(), drivers.end(), cfg.driver) == drivers.end()) {
        std::string known;
        for (const auto& d : drivers) known += (known.empty() ? "" : ", ") + d;
        lines.push_back("the ODBC driver \"" + cfg.driver + "\" is not registered; unixODBC knows: " +
                        (known.empty() ? "none" : known) + " (odbcinst -q -d)");
    }
    return lines;
}

void App::report(const std::string& text) {
    HeldOutput::Unheld now;  // also from inside a bulk request's transaction
    log_->error(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

int App::init_sql_pool() {
    DbConfig cfg = db_config(opts_.settings, ctx_.program_dir);
    cfg.busy_timeout = opts_.db_busy_timeout;
    embedded_db_ = cfg.sqlite;
    console(cfg.display);
    for (const auto& p : cfg.problems) report("settings: " + p);
    std::string schema_error;
    try {
        pool_ = open_pool(
            cfg, &schema_error, [this](const std::string& m) { report(m); }, opts_.statement_observer);
    } catch (const std::exception& e) {
        report(std::string("sql open: ") + e.what());
        return 1;
    }
    ctx_.db = pool_.get();
    log_->info("connect success!");
    // Statements fail on their own when the database is out of reach and the process serves what
    // it can; the reason is told once here, where the administrator started it.
    for (const auto& line : database_problems(cfg, *pool_, schema_error)) report(line);
    return 0;
}

namespace {
std::string listener_problem(uint16_t port, const char* listener, const std::error_code& ec) {
    if (ec.value() == EADDRINUSE) return fmt::format("{} is in use: the {} listener does not run", port, listener);
    return fmt::format("the {} listener on {}: {}", listener, port, ec.message());
}
}  // namespace

int App::start() {
    // First initialisation step: log, settings, database pool.
    init_log();
    // The settings were read before the log could open: a file that could not be read is told
    // now, so that its reason is in the log as well.
    if (!opts_.settings_error.empty()) {
        report(opts_.settings_error);
        return 1;
    }
    if (int rc = init_sql_pool()) return rc;
    // Second initialisation step: the inspection queues and their three loops.
    inspection_ = std::make_unique<InspectionState>();
    ctx_.inspection = inspection_.get();
    inspection_->start(ctx_);
    // Third initialisation step: the state of the basic data.
    basic_ = std::make_unique<BasicDataState>();
    ctx_.basic = basic_.get();
    // Fourth initialisation step: the empty session table.
    sessions_ = std::make_unique<core::SessionTable>();
    ctx_.sessions = sessions_.get();

    // Main routine: the task state, background loops, file listeners, the route table, then the API.
    tasks_ = std::make_unique<TasksState>();
    ctx_.tasks = tasks_.get();
    http::ServerOptions so;
    so.worker_threads = opts_.worker_threads;
    so.body_limit = limits::kPlainBody;  // every route sets its own (core/area_routes.h); this covers the rest
    so.log = [log = log_.get()](http::LogLevel level, std::string_view line) {
        switch (level) {
            case http::LogLevel::Info:
                return log->info(line);
            case http::LogLevel::Warn:
                return log->warn(line);
            case http::LogLevel::Error:
                return log->error(line);
        }
    };
    const uint64_t descriptors = raise_descriptor_limit();
    std::vector<std::string> problems;
    transport_settings(opts_.settings, descriptors, so, problems);
    for (const auto& p : problems) report("settings: " + p);
    log_->infof("open files at most {}, connections at most {}", descriptors, so.max_connections);
    // The lanes' turns with the embedded engine (embedded_interactive_turns). The bulk lane has
    // threads beyond its turns to stand in for submissions waiting on the PDF queue, and bounds
    // how many bulk requests are under way at once; more wait in its queue.
    if (embedded_db_) {
        so.worker_active = embedded_interactive_turns();
        so.bulk_active = embedded_bulk_turns();
    }
    so.bulk_threads = std::max<size_t>(8, 2 * so.bulk_active);
    so.io_threads = opts_.io_threads ? opts_.io_threads : std::max(2u, usable_cores());
    server_ = std::make_unique<http::Server>(*router_, so);

    basic_->start_cache_loop(ctx_);
    sweeper_ = std::make_unique<core::Sweeper>(ctx_, opts_.sweep_interval);
    sweeper_->start();

    auto file_listener = [&](const char* prefix, const char* sub, uint16_t port, uint16_t* bound) {
        router_->add_static(prefix, ctx_.program_dir + "/" + sub);
        auto on_stop = [this, prefix, port](const std::error_code& ec) { report(listener_problem(port, prefix, ec)); };
        if (auto ec = server_->listen(opts_.bind_address, port, on_stop, bound))
            report(listener_problem(port, prefix, ec));
    };
    file_listener("/file/", "file", opts_.file_port, &file_bound_);
    file_listener("/upload/", "upload", opts_.upload_port, &upload_bound_);

    tasks_->start_message_loop(ctx_);

    register_routes();
    console("listen server ...");

    auto on_api_stop = [this](const std::error_code& ec) {
        report(listener_problem(opts_.api_port, "API", ec));
        std::lock_guard lk(stop_mu_);
        api_stopped_ = true;
        api_error_ = ec;
        stop_cv_.notify_all();
    };
    if (auto ec = server_->listen(opts_.bind_address, opts_.api_port, on_api_stop, &api_bound_)) {
        report(listener_problem(opts_.api_port, "API", ec));
        std::lock_guard lk(stop_mu_);
        api_stopped_ = true;
        api_error_ = ec;
    }
    return 0;
}

int App::wait() {
    std::unique_lock lk(stop_mu_);
    stop_cv_.wait(lk, [&] { return api_stopped_; });
    if (terminated_) {
        lk.unlock();
        // Asked to stop (the service manager's SIGTERM): the listeners close and the handlers
        // that are running finish their work, so no request is cut off half-written.
        // A handler stuck on an unresponsive database is not waited for beyond the grace time.
        log_->info("stopping");
        console("stopping");
        auto done = std::make_shared<std::promise<void>>();
        auto stopped = done->get_future();
        std::thread([this, done] {
            if (server_) server_->stop();
            done->set_value();
        }).detach();
        if (stopped.wait_for(kStopGrace) == std::future_status::ready)
            log_->info("stopped");
        else
            log_->error("stopping: requests still running after " + std::to_string(kStopGrace.count()) +
                        " s are cut off");
        return 0;
    }
    console("服务器错误");
    return api_error_ ? 1 : 0;
}

void App::terminate() {
    std::lock_guard lk(stop_mu_);
    terminated_ = true;
    api_stopped_ = true;
    stop_cv_.notify_all();
}

void App::stop() {
    std::lock_guard lk(stop_mu_);
    api_stopped_ = true;
    stop_cv_.notify_all();
}

}  // namespace tark
