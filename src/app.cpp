#include "app.h"

#include <sys/resource.h>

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

namespace {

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
// always leaves descriptors for files, the database and the log.
void transport_settings(const Settings& s, uint64_t descriptors, http::ServerOptions& so) {
    auto secs = [&](const char* key) { return std::chrono::seconds(std::clamp<uint64_t>(s.get_uint(key, 60), 1, 86400)); };
    so.idle_timeout = secs("idle_timeout");
    so.header_timeout = secs("header_timeout");
    so.body_timeout = secs("body_timeout");
    so.send_timeout = secs("send_timeout");
    so.body_min_rate = s.get_uint("body_min_rate", so.body_min_rate);
    const uint64_t most = descriptors - std::min<uint64_t>(256, descriptors / 2);
    so.max_connections = size_t(std::clamp<uint64_t>(s.get_uint("max_connections", most), 1, most));
}

}  // namespace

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
    auto pool = std::make_unique<db::Pool>(cfg.connection, cfg.sqlite ? db::Kind::Sqlite : db::Kind::SqlServer);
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
    const uint64_t descriptors = raise_descriptor_limit();
    transport_settings(opts_.settings, descriptors, so);
    log_->infof("open files at most {}, connections at most {}", descriptors, so.max_connections);
    // An engine inside this process makes handlers processor work: a few workers running
    // requests back to back serve more of them than many taking turns, and leave processors to
    // the I/O threads. With a database server the workers mostly wait on it, so all may run.
    if (embedded_db_)
        so.worker_active = std::max(2u, usable_cores() / 4);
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
