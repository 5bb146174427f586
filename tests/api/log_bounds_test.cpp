// The log against a caller who is no one: the text a refused request names reaches the log cut to
// a bounded length, and the log folder's bound comes from the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app.h"
#include "platform/log.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

TEST(LogBounds, ARefusedCallersNameIsLoggedCut) {
    TestApp app;
    const std::string name(1 << 20, 'n');  // a 1 MiB name, with no session
    const std::string shown = std::string(kShownTextBytes, 'n') + "\xE2\x80\xA6(1048576 bytes)";
    const std::string who = R"({"opuser":")" + name + R"(","opuser_uuid":"x")";
    struct Case {
        const char* route;
        std::string body;
        std::string line;
    } cases[] = {
        {"/ptark/gettark", who + "}", "用户" + shown + "不在线"},
        {"/ptark/addtark", who + R"(,"data":{"product_id":"P1"}})", "用户" + shown + "不在线"},
        {"/ptark/updatetark_3", who + R"(,"data":{"id":1}})", "用户" + shown + "不在线"},
        {"/ptark/exportTark", who + "}", "用户" + shown + "不在线"},
        {"/ptark/get_ds", who + "}", "用户" + shown + "不在线"},
        {"/ptark/get_message", who + "}", "用户 " + shown + " 不在线"},
    };
    for (const auto& c : cases) {
        const size_t before = app.log_text().size();
        app.post(c.route, c.body);
        const std::string log = app.log_text();
        EXPECT_LT(log.size() - before, 4096u) << c.route;
        EXPECT_NE(log.find(c.line, before), std::string::npos) << c.route;
    }
    // A short name comes out as it was sent.
    app.post("/ptark/gettark", R"({"opuser":"stranger","opuser_uuid":"x"})");
    EXPECT_NE(app.log_text().find("[I] 用户stranger不在线\n"), std::string::npos);
}

TEST(LogBounds, TheFoldersBoundIsASetting) {
    const std::string dir = make_temp_dir("log-bound");
    TestClock clock;
    AppOptions o;
    o.settings.set("driver", "SQLite3");
    o.settings.set("database", dir + "/tark.db");
    o.settings.set("log_max_total_mb", "plenty");
    o.program_dir = dir;
    o.clock = &clock;
    o.bind_address = "127.0.0.1";
    o.api_port = o.file_port = o.upload_port = 0;
    o.io_threads = 2;
    {
        App app(std::move(o));
        ASSERT_EQ(app.start(), 0);
        app.context().log->flush();
        EXPECT_NE(read_file(dir + "/logs/tark.log")
                      .find("[E] settings: log_max_total_mb = plenty is not a number of MiB; 2048 is used"),
                  std::string::npos);
    }
    fs::remove_all(dir);
}

}  // namespace
