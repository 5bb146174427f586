// Every CSV export on a full disk: the route answers nothing, no cut-off file is left behind to
// keep the disk full, and a later small export succeeds. The server's file directory is a small
// tmpfs mounted in a mount namespace of the test's own, in a child process of its own, so nothing
// of it is seen outside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/accounts.h"
#include "support/json_view.h"
#include "support/scratch_disk.h"
#include "support/tasks.h"
#include "tasks/tark.h"

using namespace tark;
using namespace tark::test;

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_child(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void check(bool ok, const std::string& why) {
    if (!ok) fail_child(why);
}

size_t files_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

void exports_on_a_full_disk() {
    // A namespace of our own: the mount below is gone with this process.
    try {
        enter_private_mount_namespace();
    } catch (const std::exception& e) {
        fail_child(e.what());
    }

    ShanghaiZone zone;
    TestApp app;
    const std::string files = app.dir() + "/file";
    std::unique_ptr<ScratchDisk> disk;
    try {
        disk = std::make_unique<ScratchDisk>(files, 64 * 1024);
    } catch (const std::exception& e) {
        fail_child(e.what());
    }

    // Each route gets one value far larger than the disk.
    const std::string huge(512 * 1024, 'x');
    Caller boss = admin(app);
    Caller worker = member(app, "worker", 1, "生产");
    add_product(app, "P100", "轴承座");
    const int64_t id = add_task(app, worker, "{\"product_id\":\"P100\",\"total_num\":\"10\"}");
    tasks::tark rec = tasks::decode_tark(plan_state(app, id).data);
    rec.task_id = huge;
    app.db().exec("update [plan] set [data]=? where [ID]=?", {tasks::encode_tark(rec), id});
    app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values ('P9',?,'')", {huge});
    app.db().exec("insert into [ibase] ([p_name_cn]) values (?)", {huge});
    app.db().exec("insert into [inspection_template] ([p_name],[data]) values ('泵',?)",
                  {"[{\"inspection_items_cn\":\"" + huge + "\"}]"});
    app.db().exec("insert into [operation_log] ([username],[operation]) values ('admin',?)", {huge});

    struct Case {
        const char* route;
        std::string body;
    } cases[] = {
        {"exportTark", worker.body()},         {"export_sap", boss.body()},
        {"export_ibase", boss.body()},         {"export_inspection", boss.body("\"p_name\":\"泵\"")},
        {"export_operation_log", boss.body()},
    };
    for (const auto& c : cases) {
        const HttpReply r = app.post(std::string("/ptark/") + c.route, c.body);
        check(r.body.empty(), std::string(c.route) + " answered " + r.body.substr(0, 200));
        check(files_in(files) == 0, std::string(c.route) + " left a file behind");
        check(app.log_text().find(std::string(c.route) + " write err:") != std::string::npos,
              std::string(c.route) + " logged no write error");
    }
    // The disk is not kept full: an export that fits is written whole.
    app.db().exec("update [plan] set [del_flag]=1 where [ID]=?", {id});
    const HttpReply r = app.post("/ptark/exportTark", worker.body());
    const std::string name = J(r.body)["fileId"].str();
    check(!name.empty(), "a small export after the failures answered " + r.body);
    check(read_file(files + "/" + name).starts_with("\xEF\xBB\xBF序号,"), "the small export is not whole");
    std::_Exit(0);
}

TEST(ExportDiskFull, EveryExportFailsWholeAndLeavesNothing) {
    // Threadsafe death tests run the child as a fresh process: a namespace of its own needs one thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exports_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
