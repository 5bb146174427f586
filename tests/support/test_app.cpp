/*
 * Runs the real App in-process for tests. It gets a fresh temporary program directory with its
 * upload subdirectories, a SQLite file, loopback-only ephemeral ports and the test clock. Every
 * statement the server sends passes through the capture observer, optionally after a test hook.
 * When TARK_TEST_DRIVER names another driver, the schema is applied first through a separate
 * SQLite pool. Destruction stops the server before deleting the directory.
 */
#include "support/test_app.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/statements.h"

namespace tark::test {

namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the directory.
std::string make_temp_dir(const char* tag) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("tark-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Creates missing parent directories and replaces any existing content.
void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << content;
}

TestApp::TestApp(TestAppOptions o) : dir_(make_temp_dir("app")) {
    // As the server's main does: the zone's rules are loaded before any handler converts a time.
    tzset();
    for (const char* d : {"file", "upload", "upload_ds", "upload_report", "upload_report_file"})
        fs::create_directories(fs::path(dir_) / d);
    AppOptions opts;
    // Chosen before the settings so the schema pool below and the server use the same file.
    const std::string database = o.database.empty() ? dir_ + "/tark.db" : o.database;
    if (o.with_settings) {
        opts.settings.set("driver", "SQLite3");
        opts.settings.set("database", database);
        // The T-SQL check runs this suite in the SQL Server dialect, on an SQLite file reached
        // through a driver entry of that name (tests/tsql/collect.sh); the server applies no
        // schema then, so it is applied here.
        if (const char* driver = std::getenv("TARK_TEST_DRIVER"); driver && *driver) {
            // This pool exists only inside the if block, so it is closed before the App opens the
            // file.
            db::Pool schema(db::connection_string("SQLite3", "", "", "", database), db::Kind::Sqlite);
            db::apply_sqlite_schema(schema, sqlite_schema());
            opts.settings.set("driver", driver);
        }
    }
    opts.program_dir = dir_;
    opts.clock = &clock_;
    opts.bind_address = "127.0.0.1";
    // Port 0 lets the system pick a free port for each listener, read back through port() and the
    // others; this is what lets several TestApps run at once.
    opts.api_port = opts.file_port = opts.upload_port = 0;
    opts.sweep_interval = o.sweep_interval;
    opts.db_busy_timeout = o.busy_timeout;
    // Any driver other than SQLite, such as the one set from TARK_TEST_DRIVER, selects the SQL
    // Server dialect in the capture.
    opts.statement_observer = statement_observer(!is_sqlite_driver(opts.settings.get("driver")));
    if (o.before_statement)
        opts.statement_observer = [before = std::move(o.before_statement),
                                   observe = std::move(opts.statement_observer)](std::string_view sql,
                                                                                 const std::vector<int16_t>& types) {
            // Calling the hook before the observer keeps it outside the observer's mutex, so a
            // hook that blocks does not stall other servers' capture.
            before(sql);
            observe(sql, types);
        };
    opts.worker_threads = 16;
    opts.io_threads = 2;
    opts.idle = {std::chrono::milliseconds(20), std::chrono::milliseconds(20), std::chrono::milliseconds(20)};
    app_ = std::make_unique<App>(std::move(opts));
    if (app_->start() != 0) throw std::runtime_error("app did not start");
}

TestApp::~TestApp() {
    // The server is stopped first so nothing still writes into the directory being removed; the
    // error_code form keeps the destructor from throwing.
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string TestApp::log_text() {
    // Flushing first makes the file hold everything logged up to this call.
    app_->context().log->flush();
    return read_file(dir_ + "/logs/tark.log");
}

}  // namespace tark::test
