// The service shell: probe, route matching over HTTP, static routes on every port, start-up
// without settings, and the log file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_app.h"

using namespace tark::test;
namespace fs = std::filesystem;

namespace {

struct Foundation : ::testing::Test {
    static inline std::unique_ptr<TestApp> app;
    static void SetUpTestSuite() { app = std::make_unique<TestApp>(); }
    static void TearDownTestSuite() { app.reset(); }
    std::vector<uint16_t> ports() const { return {app->port(), app->file_port(), app->upload_port()}; }
};

TEST_F(Foundation, ProbeAnswersOnEveryPortToAnyMethod) {
    for (uint16_t p : ports()) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            auto r = http_request(p, method, "/test", method[0] == 'P' ? "{\"x\":1}" : "");
            EXPECT_EQ(r.status, 200) << p << method;
            EXPECT_EQ(r.body, "3");
            EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
    }
}

TEST_F(Foundation, UnknownPathsAndTrailingSlashAre404) {
    for (uint16_t p : ports()) {
        for (const char* path : {"/test/", "/nope", "/ptark/login/", "/ptark/", "/"}) {
            auto r = get(p, path);
            EXPECT_EQ(r.status, 404) << path;
            EXPECT_EQ(r.body, "404 page not found\n") << path;
        }
    }
}

TEST_F(Foundation, StaticRoutesAnswerOnEveryPort) {
    write_file(app->dir() + "/file/a.csv", "\xEF\xBB\xBFx,y\n");
    write_file(app->dir() + "/upload/p.txt", "program");
    for (uint16_t p : ports()) {
        auto f = get(p, "/file/a.csv");
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, "\xEF\xBB\xBFx,y\n");
        EXPECT_EQ(get(p, "/upload/p.txt").body, "program");
        for (const char* prefix : {"/file", "/upload"}) {
            auto r = get(p, prefix);
            EXPECT_EQ(r.status, 301) << prefix;
            EXPECT_EQ(r.header("Location"), std::string(prefix) + "/");
        }
        for (const char* bad : {"/file/../tark.db", "/file/%2e%2e/tark.db", "/file/..%2ftark.db", "/upload/%2e%2e%2flogs/tark.log"}) {
            auto r = get(p, bad);
            EXPECT_NE(r.status, 200) << bad;
            EXPECT_EQ(r.body.find("SQLite"), std::string::npos) << bad;
        }
    }
}

TEST_F(Foundation, ImportsAndUploadsTakeLargerBodiesThanOtherRoutes) {
    // 20 MiB announced: too much for a plain JSON route, welcome on the routes that take tables
    // and files (the server asks for the body, which is then never sent).
    auto ask = [&](const char* path) {
        return raw_reply_head(app->port(), std::string("POST ") + path +
                                               " HTTP/1.1\r\nHost: t\r\nContent-Length: 20971520\r\n"
                                               "Expect: 100-continue\r\n\r\n");
    };
    for (const char* path : {"/ptark/getUsers", "/ptark/login", "/ptark/postUser"})
        EXPECT_EQ(ask(path).rfind("HTTP/1.1 413", 0), 0u) << path;
    for (const char* path : {"/ptark/importTark", "/ptark/import_p", "/ptark/upload", "/ptark/upload_report_file",
                             "/ptark/post_report"})
        EXPECT_EQ(ask(path).rfind("HTTP/1.1 100 Continue", 0), 0u) << path;
}

TEST_F(Foundation, LogFileIsWrittenUnderProgramDirectory) {
    auto text = app->log_text();
    EXPECT_NE(text.find("[I] connect success!"), std::string::npos) << text;
}

TEST(FoundationStartup, WithoutSettingsStartsAndEveryStatementFails) {
    TestApp bare(TestAppOptions{.with_settings = false});
    EXPECT_EQ(get(bare.port(), "/test").body, "3");
    // The driver "SQL Server" is not installed here: every database-backed route answers its failure.
    EXPECT_EQ(bare.post("/ptark/login", R"({"username":"a","password":"b"})").body,
              R"({"r":-1,"uuid":"","roleid":0,"url":"main.html","did":0})");
    EXPECT_EQ(bare.post("/ptark/get_operation_log_user").body, R"({"r":-1,"data":null})");
    EXPECT_NE(bare.log_text().find("[E] login::getUserInfo err:"), std::string::npos);
}

}  // namespace
