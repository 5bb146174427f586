#pragma once
// An in-process server on a temporary program directory, a temporary SQLite database, ephemeral
// ports and a test clock. Many can run at once.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "platform/clock.h"
#include "platform/db/db.h"
#include "support/http_client.h"

namespace tark::test {

struct TestAppOptions {
    bool with_settings = true;  // false: no settings at all (every value empty)
    std::chrono::milliseconds sweep_interval{3600000};
    // The SQLite file; empty: tark.db in the program directory.
    std::string database = {};
    // Called on the server's thread before each statement it sends, outside every lock of the test
    // support, so that it may hold that thread until the test lets it go on.
    std::function<void(std::string_view sql)> before_statement = {};
    // How long a statement waits for the file while another process holds it.
    std::chrono::milliseconds busy_timeout = db::PoolOptions{}.busy_timeout;
};

class TestApp {
public:
    explicit TestApp(TestAppOptions o = {});
    ~TestApp();

    uint16_t port() const { return app_->api_port(); }
    uint16_t file_port() const { return app_->file_port(); }
    uint16_t upload_port() const { return app_->upload_port(); }
    TestClock& clock() { return clock_; }
    const std::string& dir() const { return dir_; }
    App& app() { return *app_; }
    db::Pool& db() { return *app_->context().db; }

    HttpReply post(const std::string& path, const std::string& body = "") const {
        return test::post(port(), path, body);
    }
    // Text of the log file so far.
    std::string log_text();

private:
    std::string dir_;
    TestClock clock_;
    std::unique_ptr<App> app_;
};

// A fresh temporary directory (removed by the caller).
std::string make_temp_dir(const char* tag);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace tark::test
