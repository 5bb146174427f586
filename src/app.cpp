#include "app.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "ModulePath/ModulePath.h"
#include "core/sessions.h"
#include "core/sweeper.h"
#include "basic_data/basic_data_state.h"
#include "inspection/inspection_state.h"
#include "tasks/tasks_state.h"
#include "platform/cpu.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark {

namespace fs = std::filesystem;

bool is_sqlite_driver(const std::string& driver) {
    return ascii_lower(driver).find("sqlite") != std::string::npos;
}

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
        console("ModulePath.GetModuleCurrentPath() failed err: " + err);
        return;
    }
    console("modelePath: " + dir);
    if (!log_->open_file(dir + "/logs")) console("cannot open the log file " + dir + "/logs/tark.log");
}

DbConfig db_config(const Settings& s, const std::string& program_dir) {
    DbConfig c;
    std::string driver = s.get("driver");
    if (driver.empty()) driver = "SQL Server";
    const std::string server = s.get("server"), user = s.get("user"), password = s.get("password");
    c.database = s.get("database");
    c.sqlite = is_sqlite_driver(driver);
    if (c.sqlite && !c.database.empty() && fs::path(c.database).is_relative() && !program_dir.empty())
        c.database = program_dir + "/" + c.database;
    c.connection = db::connection_string(driver, server, user, password, c.database);
    // The SQLite driver loads a whole result set into memory unless told to step row by row.
    if (c.sqlite) c.connection += ";StepAPI=1";
    c.display = db::connection_string_for_display(driver, server, user, c.database);
    return c;
}

std::unique_ptr<db::Pool> open_pool(const DbConfig& cfg, std::string* schema_error) {
    if (cfg.sqlite && !cfg.database.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(cfg.database).parent_path(), ec);
    }
    db::PoolOptions po;
    // An embedded connection costs a file handle and its page cache, nothing on a server, and a
    // new one reads the schema again and starts with a cold cache: with every worker busy the
    // pool keeps all of them rather than closing and reopening one per request.
    if (cfg.sqlite) po.max_idle = po.max_open;
    auto pool = std::make_unique<db::Pool>(cfg.connection, cfg.sqlite ? db::Kind::Sqlite : db::Kind::SqlServer, po);
    if (cfg.sqlite) {
        try {
            db::apply_sqlite_schema(*pool, sqlite_schema());
        } catch (const std::exception& e) {
            if (schema_error) *schema_error = e.what();
        }
    }
    return pool;
}

int App::init_sql_pool() {
    DbConfig cfg = db_config(opts_.settings, ctx_.program_dir);
    embedded_db_ = cfg.sqlite;
    console(cfg.display);
    std::string schema_error;
    try {
        pool_ = open_pool(cfg, &schema_error);
    } catch (const std::exception& e) {
        console(std::string("sql open: ") + e.what());
        return 1;
    }
    ctx_.db = pool_.get();
    log_->info("connect success!");
    if (!schema_error.empty()) {
        // Statements will fail on their own; the process serves what it can.
        log_->error("schema: " + schema_error);
        console("schema: " + schema_error);
    }
    return 0;
}

int App::start() {
    // First initialisation step: log, settings, database pool.
    init_log();
    if (int rc = init_sql_pool()) return rc;
    // Second initialisation step: the inspection queues and their three loops.
    inspection_ = std::make_unique<InspectionState>();
    ctx_.inspection = inspection_.get();
    inspection_->start(ctx_);
    // Third initialisation step: the state of the basic data.
    basic_ = std::make_unique<BasicDataState>();
    ctx_.basic = basic_.get();
    // Fourth initialisation step: the empty session table.
    sessions_ = std::make_unique<SessionTable>();
    ctx_.sessions = sessions_.get();

    // Main routine: the task state, background loops, file listeners, the route table, then the API.
    tasks_ = std::make_unique<TasksState>();
    ctx_.tasks = tasks_.get();
    http::ServerOptions so;
    so.worker_threads = opts_.worker_threads;
    so.body_limit = 16ull << 20;  // the routes that take files or tables have their own (routes.cpp)
    // An engine inside this process makes handlers processor work. In WAL mode its readers
    // neither block each other nor wait for the writer (the file lock still takes writers one at
    // a time), so reads scale with processors: one worker a processor but one, which stays free
    // for the I/O threads, so the heartbeat and the other inline routes keep their pace under
    // load. With a database server the workers mostly wait on it, so all may run.
    if (embedded_db_) so.worker_active = std::max(1u, usable_cores() - 1);
    so.io_threads = opts_.io_threads ? opts_.io_threads : std::max(2u, usable_cores());
    server_ = std::make_unique<http::Server>(*router_, so);

    basic_->start_cache_loop(ctx_);
    sweeper_ = std::make_unique<Sweeper>(ctx_, opts_.sweep_interval);
    sweeper_->start();

    auto file_listener = [&](const char* prefix, const char* sub, uint16_t port, uint16_t* bound) {
        router_->add_static(prefix, ctx_.program_dir + "/" + sub);
        auto on_stop = [](const std::error_code& ec) { console_raw(ec.message()); };
        if (auto ec = server_->listen(opts_.bind_address, port, on_stop, bound)) console_raw(ec.message());
    };
    file_listener("/file/", "file", opts_.file_port, &file_bound_);
    file_listener("/upload/", "upload", opts_.upload_port, &upload_bound_);

    tasks_->start_message_loop(ctx_);

    register_routes();
    console("listen server ...");

    auto on_api_stop = [this](const std::error_code& ec) {
        std::lock_guard lk(stop_mu_);
        api_stopped_ = true;
        api_error_ = ec;
        stop_cv_.notify_all();
    };
    if (auto ec = server_->listen(opts_.bind_address, opts_.api_port, on_api_stop, &api_bound_)) {
        std::lock_guard lk(stop_mu_);
        api_stopped_ = true;
        api_error_ = ec;
    }
    return 0;
}

int App::wait() {
    std::unique_lock lk(stop_mu_);
    stop_cv_.wait(lk, [&] { return api_stopped_; });
    console("服务器错误");
    return api_error_ ? 1 : 0;
}

void App::stop() {
    std::lock_guard lk(stop_mu_);
    api_stopped_ = true;
    stop_cv_.notify_all();
}

}  // namespace tark
