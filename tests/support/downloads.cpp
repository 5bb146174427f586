/*
 * Test helpers for the download routes. One puts entries that must never be served into a folder
 * under the program directory. The other sends a table of requests and checks each reply's status,
 * type and body.
 */
#include "support/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace tark::test {

namespace fs = std::filesystem;

void plant_unservable_entries(TestApp& app, const std::string& dir, const std::string& served, const std::string& ext) {
    const std::string folder = app.dir() + "/" + dir + "/";
    write_file(app.dir() + "/secret.txt", "secret");
    fs::create_symlink(app.dir() + "/secret.txt", folder + "link" + ext);
    fs::create_symlink(served, folder + "alias" + ext);
    // On failure ASSERT_EQ returns from this void function, so the named pipe is made last, after
    // both links.
    ASSERT_EQ(::mkfifo((folder + "pipe" + ext).c_str(), 0600), 0);
}

void expect_downloads(TestApp& app, const std::vector<DownloadCase>& cases) {
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        if (!c.content_type.empty()) headers.push_back("Content-Type: " + c.content_type);
        auto r = http_request(app.port(), c.method, c.target, c.body, headers);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.name;
        EXPECT_EQ(r.body, c.got) << c.name;
    }
}

}  // namespace tark::test
