// Stored files on a full disk: an upload or a report PDF that cannot be written whole fails as its
// route says, leaves nothing of itself behind (not even its name on a row) and keeps an older file
// of its name intact. Each test fills a small tmpfs of its own, mounted in a mount namespace of the
// test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "inspection/inspection_state.h"
#include "inspection/report_pdf.h"
#include "platform/pdf/pdf.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/json_view.h"
#include "support/multipart.h"
#include "support/scratch_disk.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kDisk = 64 * 1024;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class DiskFull : public ::testing::Test {
protected:
    // The server starts after the namespace is entered, so its threads see the test's mounts.
    DiskFull() {
        enter_private_mount_namespace();
        app_ = std::make_unique<TestApp>();
    }
    TestApp& app() { return *app_; }
    std::string column(const std::string& sql) {
        auto r = app().db().query(sql);
        return r.next() ? r.text(0) : "(no row)";
    }

private:
    std::unique_ptr<TestApp> app_;
};

TEST_F(DiskFull, UploadsFailWholeAndLeaveTheDiskAsItWas) {
    app().db().exec("insert into [plan_file] ([p_id],[p_name],[plan_name]) values ('P-1','轴','车')");
    app().db().exec("insert into [ds_file] ([p_id],[p_name],[serial_num]) values ('P-1','轴','S1')");
    struct Case {
        const char* route;
        const char* subdir;
        const char* stored_name;  // statement reading the name on the row; "" for none
        std::string reply_keep, reply_big;
    };
    const std::string report_reply = "{\"ret\":0,\"inspection_items_cn\":\"\",\"inspection_rs_cn\":\"\",\"file\":\"";
    const Case cases[] = {
        {"/ptark/upload", "upload", "select [process_file] from [plan_file]", "{\"ret\":0}\n", "{\"ret\":0}\n"},
        {"/ptark/upload_pf", "upload", "select [project_file] from [plan_file]", "{\"ret\":0}\n", "{\"ret\":0}\n"},
        {"/ptark/upload_ds_file", "upload_ds", "select [file] from [ds_file]", "{\"ret\":0}\n", "{\"ret\":0}\n"},
        {"/ptark/upload_report_file", "upload_report", "", report_reply + "keep.bin\"}\n",
         report_reply + "big.bin\"}\n"},
    };
    const std::string big(4 * kDisk, 'x');
    for (const auto& c : cases) {
        const std::string dir = app().dir() + "/" + c.subdir;
        ScratchDisk disk(dir, kDisk);
        auto upload = [&](const char* name, const std::string& bytes) {
            return http_request(app().port(), "POST", c.route, form_body({{"id", "1"}}, std::make_pair(name, bytes)),
                                {kFormContentType})
                .body;
        };
        EXPECT_EQ(upload("keep.bin", "old"), c.reply_keep) << c.route;
        EXPECT_EQ(upload("keep.bin", big), c.reply_keep) << c.route;
        EXPECT_EQ(read_file(dir + "/keep.bin"), "old") << c.route;
        EXPECT_EQ(upload("big.bin", big), c.reply_big) << c.route;
        // Nothing half-written stays to keep the disk full, and the row names no missing file.
        EXPECT_EQ(names_in(dir), std::set<std::string>{"keep.bin"}) << c.route;
        if (*c.stored_name) {
            EXPECT_EQ(column(c.stored_name), "keep.bin") << c.route;
        }

        const std::string fits(kDisk / 2, 'y');
        upload("after.bin", fits);
        EXPECT_EQ(read_file(dir + "/after.bin"), fits) << c.route;
        if (*c.stored_name) {
            EXPECT_EQ(column(c.stored_name), "after.bin") << c.route;
        }
    }
}

TEST_F(DiskFull, ReportPdfThatCannotBeWrittenLeavesNothing) {
    const std::string dir = app().dir() + "/upload_report_file";
    ScratchDisk disk(dir, kDisk);
    write_file(dir + "/old.pdf", "old");
    write_file(dir + "/filler", std::string(kDisk, 'f'));  // cut off where the disk ends
    auto render = [] {
        pdf::Document doc;
        doc.add_page();
        doc.line(10, 10, 200, 200);
        return doc;
    };
    auto doc = render();
    EXPECT_NE(doc.write(dir + "/old.pdf"), "");
    EXPECT_EQ(read_file(dir + "/old.pdf"), "old");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"filler", "old.pdf"}));

    fs::remove(dir + "/filler");
    auto again = render();
    EXPECT_EQ(again.write(dir + "/old.pdf"), "");
    EXPECT_EQ(read_file(dir + "/old.pdf").substr(0, 5), "%PDF-");
}

// The PDF loop meets the full disk: both files fail, and the report's row names neither, so the
// ledger offers no download of a file that is not there.
TEST_F(DiskFull, ReportSubmittedOnAFullDiskNamesNoPdf) {
    const std::string fonts = app().dir() + "/fonts";
    fs::create_directories(fonts);
    for (const char* f : {"simfang.ttf", "微软雅黑.ttf"})
        fs::copy_file("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", fonts + "/" + f);
    app().app().context().inspection->set_report_font_dir(fonts);

    const std::string dir = app().dir() + "/upload_report_file";
    ScratchDisk disk(dir, kDisk);
    write_file(dir + "/filler", std::string(kDisk, 'f'));
    auto worker = member(app(), "worker");
    const std::string report =
        R"({"p_name_cn":"阀门","p_name_en":"Valve","time":"2024-05-06","inspection_node":"入库",)"
        R"("serial_sets":"S1","inspection_data":[{"inspection_items_cn":"外观","result":"合格"}],)"
        R"("fin_result":"合格","Inspector":"张三"})";
    ASSERT_EQ(J(app().post("/ptark/post_report_s", worker.body("\"data\":" + report)).body)["r"].num(), 0);

    ASSERT_TRUE(eventually([&] {
        const std::string log = app().log_text();
        return log.find("create_pdf_cn write Error: ") != std::string::npos &&
               log.find("create_pdf_en write Error: ") != std::string::npos;
    }));
    auto ledger = J(app().post("/ptark/get_ledger", worker.body(R"("index":1,"count":10)")).body)["data"];
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["file"].str(), "");
    EXPECT_EQ(ledger[0]["file_en"].str(), "");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"filler"});
}

}  // namespace
