// Serving stored files: a download sends the very file that was checked, whichever area's route
// serves it; every stored file is revalidated by the browser; a writer's temporary file is never
// served, listed or downloaded, and one left by a crash is gone at the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "basic_data/sensor_files.h"
#include "inspection/report_files.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// The server opens a download's file after its handler has returned. A link put in place of the
// file in between, as a race could, is refused at that open: the two steps are made one here by
// a route that swaps the file for a link as soon as the real handler is done.
TEST(StoredFileDownload, LinkSwappedInAfterTheHandlerIsRefused) {
    TestApp app;
    write_file(app.dir() + "/secret.txt", "secret");
    struct Case {
        const char* subdir;
        void (*handler)(core::Context&, const http::Request&, http::Response&);
    };
    const Case cases[] = {{"upload_report_file", inspection::download_report_file},
                          {"upload_ds", basic_data::download_ds_file}};
    for (const auto& c : cases) {
        const std::string file = app.dir() + "/" + c.subdir + "/swap.bin";
        const std::string route = std::string("/swap/") + c.subdir;
        write_file(file, "checked");
        app.app().router().add(route, [&app, c, file](const http::Request& req, http::Response& res) {
            c.handler(app.app().context(), req, res);
            fs::remove(file);
            fs::create_symlink(app.dir() + "/secret.txt", file);
        });
        auto r = get(app.port(), route + "?id=swap.bin");
        EXPECT_EQ(r.status, 200) << c.subdir;
        EXPECT_EQ(r.header("Content-Type"), "application/octet-stream") << c.subdir;
        EXPECT_EQ(r.body, "") << c.subdir;
        ASSERT_TRUE(fs::is_symlink(file)) << c.subdir;  // the swap did happen before the open
    }
}

// A program file uploaded again under its name must not come from the browser's cache: every
// reply of "/file/", "/upload/" and the two downloads tells the browser to ask again, and an
// unchanged file is then answered 304.
TEST(StoredFileDownload, EveryStoredFileIsRevalidated) {
    TestApp app;
    write_file(app.dir() + "/file/1.csv", "a,b\n");
    write_file(app.dir() + "/upload/O1000.nc", "G0 X0");
    write_file(app.dir() + "/upload_ds/s.dat", "ds");
    write_file(app.dir() + "/upload_report_file/r.pdf", "%PDF");
    struct Case {
        uint16_t port;
        std::string target, body;
    } cases[] = {
        {app.file_port(), "/file/1.csv", "a,b\n"},
        {app.file_port(), "/file/", ""},
        {app.upload_port(), "/upload/O1000.nc", "G0 X0"},
        {app.port(), "/ptark/download_ds_file?id=s.dat", "ds"},
        {app.port(), "/ptark/download_report_file?id=r.pdf", "%PDF"},
    };
    for (const auto& c : cases) {
        auto r = get(c.port, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.header("Cache-Control"), "no-cache") << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
    }
    for (const char* target : {"/file/1.csv", "/upload/O1000.nc"}) {
        auto first = get(app.port(), target);
        auto again =
            http_request(app.port(), "GET", target, "", {"If-Modified-Since: " + first.header("Last-Modified")});
        EXPECT_EQ(again.status, 304) << target;
        EXPECT_EQ(again.header("Cache-Control"), "no-cache") << target;
        EXPECT_EQ(again.body, "") << target;
    }
}

// Options of a second server over `dir`, the program directory of a first one.
AppOptions restart_options(const std::string& dir, TestClock& clock) {
    AppOptions o;
    o.settings.set("driver", "SQLite3");
    o.settings.set("database", dir + "/tark.db");
    o.program_dir = dir;
    o.clock = &clock;
    o.bind_address = "127.0.0.1";
    o.api_port = o.file_port = o.upload_port = 0;
    o.io_threads = 2;
    return o;
}

// What an export (".tmp.<pid>.<n>") or an upload (".part.<pid>.<n>") writes before its rename, as
// a kill -9 would leave it.
TEST(StoredFileDownload, TemporaryFilesAreNeverServedAndGoAtStart) {
    TestApp app;
    const std::string d = app.dir();
    const std::vector<std::string> temporary = {d + "/file/.tmp.4242.1", d + "/upload/.part.4242.2",
                                                d + "/upload_ds/.part.4242.3", d + "/upload_report/.part.4242.4",
                                                d + "/upload_report_file/.part.4242.5"};
    for (const auto& f : temporary) write_file(f, "cut off");
    write_file(d + "/file/.tmp.note", "not a writer's name");
    write_file(d + "/file/7.csv", "whole");

    struct Case {
        uint16_t port;
        std::string target;
        int status;
    } refused[] = {
        {app.file_port(), "/file/.tmp.4242.1", 404},
        {app.upload_port(), "/upload/.part.4242.2", 404},
        {app.port(), "/ptark/download_ds_file?id=.part.4242.3", 200},
        {app.port(), "/ptark/download_report_file?id=.part.4242.5", 200},
    };
    for (const auto& c : refused) {
        auto r = get(c.port, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body.find("cut off"), std::string::npos) << c.target;
    }
    const std::string listing = get(app.file_port(), "/file/").body;
    EXPECT_EQ(listing.find(".tmp.4242"), std::string::npos) << listing;
    EXPECT_NE(listing.find("7.csv"), std::string::npos) << listing;
    EXPECT_NE(listing.find(".tmp.note"), std::string::npos) << listing;
    EXPECT_EQ(get(app.file_port(), "/file/.tmp.note").body, "not a writer's name");

    // The next start removes them, and only them.
    TestClock clock;
    App again(restart_options(d, clock));
    ASSERT_EQ(again.start(), 0);
    for (const auto& f : temporary) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(d + "/file/7.csv"));
    EXPECT_TRUE(fs::exists(d + "/file/.tmp.note"));
}

}  // namespace
