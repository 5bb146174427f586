// Serving stored files: a download sends the very file that was checked, whichever area's route
// serves it.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
