// The PDF loop on a running server: a queued report gets its Chinese and then its English PDF,
// each name recorded on the report's rows only; without fonts nothing is written or recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "inspection/inspection_state.h"
#include "inspection/report_pdf.h"
#include "support/eventually.h"
#include "support/pdf_text.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// Points the app's PDF loop at a font directory for one test.
struct FontDir {
    // Each fixture makes its own temporary directory and the destructor removes it, so fonts
    // copied for one test are never seen by another.
    std::string dir = make_temp_dir("fonts");
    // When with_fonts is false the directory stays empty, and the loop then finds no font file for
    // either language, which is the case the last test checks.
    FontDir(TestApp& app, bool with_fonts) {
        if (with_fonts) {
            const char* font = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
            // One system font file is copied under two names. copy_file throws if the source path
            // is absent, so these tests need that font on the machine that runs them.
            fs::copy_file(font, dir + "/simfang.ttf");
            fs::copy_file(font, dir + "/微软雅黑.ttf");
        }
        // The directory is set when the fixture is built, and each test builds it before it queues
        // anything, so the loop's first pass already uses this directory.
        app.app().context().inspection->set_report_font_dir(dir);
    }
    ~FontDir() { fs::remove_all(dir); }
};

struct ReportPdf : ::testing::Test {
    TestApp app;

    // Seeds a row with empty file and file_en. The loop fills them in for the row that matches the
    // report on both p_name and serial.
    void insert_row(const std::string& p_name, const std::string& serial) {
        app.db().exec(
            "insert into [inspection_report] ([time],[p_name],[inspection_node],[serial],[file],[file_en]) "
            "values (?,?,?,?,?,?)",
            {std::string("2024-05-06"), p_name, std::string("入库"), serial, std::string(), std::string()});
    }
    // A missing row and a row not yet filled both give a pair of empty strings, so callers compare
    // with the empty pair either way.
    std::pair<std::string, std::string> files(const std::string& p_name, const std::string& serial) {
        auto rows = app.db().query("select [file],[file_en] from [inspection_report] where [p_name]=? and [serial]=?",
                                   {p_name, serial});
        if (!rows.next()) return {};
        std::string f = rows.text(0);
        return {f, rows.text(1)};
    }
    // Pushes straight onto the loop's queue without going through HTTP, so these tests cover only
    // rendering and recording.
    void queue(const inspection::report_multi_template& r) { app.app().context().inspection->g_report_data.push(r); }

    // The one item names notes.txt as its attachment. The first test writes that file under
    // upload_report, and the second test points the item at a photo instead.
    static inspection::report_multi_template report(const std::string& p_name, const std::string& serial) {
        inspection::report_multi_template r;
        r.p_name_cn = p_name;
        r.p_name_en = "Sensor HX-1";
        r.time = "2024-05-06";
        r.inspection_node = "入库";
        r.serial_sets = serial;
        inspection::Inspection_info_ex it;
        it.inspection_items_cn = "外观";
        it.inspection_items_en = "Appearance";
        it.inspection_rs_cn = "无划痕";
        it.inspection_rs_en = "No scratches";
        it.result = "合格";
        it.result_contain = {{"合格", "OK"}};
        it.if_ok = "√";
        it.attach_file = "notes.txt";
        r.inspection_data = {it};
        r.fin_result = "合格";
        r.Inspector = "zhang";
        return r;
    }
};

// Of the three seeded rows only one matches the queued report on both product and serial. The
// other two show that neither key alone is enough for a row to get file names.
TEST_F(ReportPdf, QueuedReportGetsBothFilesOnItsOwnRows) {
    FontDir fonts(app, true);
    write_file(app.dir() + "/upload_report/notes.txt", "measured 12.5 mm\n");
    insert_row("传感器HX-1", "S1");
    insert_row("传感器HX-1", "S2");  // another unit of the same product
    insert_row("传感器HX-2", "S1");  // the same serial of another product
    queue(report("传感器HX-1", "S1"));

    // eventually polls until both names are recorded. ASSERT ends the test there if the loop never
    // fills them.
    ASSERT_TRUE(eventually([&] {
        auto [f, en] = files("传感器HX-1", "S1");
        return !f.empty() && !en.empty();
    }));
    auto [file, file_en] = files("传感器HX-1", "S1");
    // The two languages are written to two files, not one file recorded twice.
    EXPECT_NE(file, file_en);
    for (const auto& name : {file, file_en}) {
        EXPECT_EQ(fs::path(name).extension(), ".pdf");
        // Each recorded name is a bare file name under upload_report_file. The download route in
        // the other suite resolves it against that same directory.
        std::string pdf = read_file(app.dir() + "/upload_report_file/" + name);
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-") << name;
        // The size ceiling applies to a page that has only a small text attachment.
        EXPECT_LT(pdf.size(), 400'000u) << name;
    }
    // The update keyed on p_name and serial leaves the same product's other unit and the other
    // product's same serial untouched.
    EXPECT_EQ(files("传感器HX-1", "S2"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(files("传感器HX-2", "S1"), (std::pair<std::string, std::string>{}));

    const std::string base = app.dir() + "/upload_report_file/";
    // Each file's extracted text carries the report title in its own language.
    EXPECT_NE(pdf_text(base + file).find("检验记录报告"), std::string::npos);
    EXPECT_NE(pdf_text(base + file_en).find("Inspection Record Report"), std::string::npos);
}

// A large attached image must be scaled into a fixed box and not drawn at its pixel size. The two
// language versions must lay it out the same way.
TEST_F(ReportPdf, LargePhotoIsDrawnInItsBoxInBothLanguages) {
    FontDir fonts(app, true);
    // A phone's photo in pixels, of one colour so that it is found on the rendered page.
    write_file(app.dir() + "/upload_report/photo.jpg", flat_jpeg(4678, 3306, 0xDC1414));
    // The row must exist first so the loop has somewhere to record the file names.
    insert_row("传感器HX-1", "S1");
    auto r = report("传感器HX-1", "S1");
    // attach_file is switched to the photo so the item's attachment is drawn as an image rather
    // than text.
    r.inspection_data[0].attach_file = "photo.jpg";
    queue(r);

    ASSERT_TRUE(eventually([&] {
        auto [f, en] = files("传感器HX-1", "S1");
        return !f.empty() && !en.empty();
    }));
    auto [file, file_en] = files("传感器HX-1", "S1");
    const std::string base = app.dir() + "/upload_report_file/";
    for (const auto& [name, caption] :
         {std::pair{file, "附件：photo.jpg"}, std::pair{file_en, "attach file：photo.jpg"}}) {
        const std::string pdf = base + name;
        // Below the signature block the box does not fit on page 1: it opens page 2 at the top
        // margin, its caption under it.
        auto images = pdf_images(pdf);
        // Exactly one image per PDF: the photo. No other images are on the page.
        ASSERT_EQ(images.size(), 1u) << name;
        EXPECT_EQ(images[0].page, 2) << name;
        EXPECT_EQ(images[0].enc, "jpeg") << name;  // the photo's own bytes
        // Width and height stay at the photo's full pixel size, so the image is scaled on the page
        // and not downsampled.
        EXPECT_EQ(images[0].width, 4678) << name;
        EXPECT_EQ(images[0].height, 3306) << name;
        // ppi is pixels over inches of the drawn box. 421 points / 72 ≈ 5.847 in, so 4678 px gives
        // about 800 ppi. 277.5 points / 72 ≈ 3.854 in, so 3306 px gives about 858 ppi. Each is
        // within 1.
        EXPECT_NEAR(images[0].x_ppi, 4678 / (421 / 72.0), 1) << name;
        EXPECT_NEAR(images[0].y_ppi, 3306 / (277.5 / 72.0), 1) << name;
        // Locates the region of the photo's single colour on page 2.
        PdfBox box = pdf_colour_box(pdf, 2, 0xDC1414);
        // The four edges place the box at a fixed corner, each within one point. Its extent is
        // exactly 421 by 277.5 points.
        EXPECT_NEAR(box.x0, 76.58, 1) << name;
        EXPECT_NEAR(box.y0, 50.89, 1) << name;
        EXPECT_NEAR(box.x1, 76.58 + 421, 1) << name;
        EXPECT_NEAR(box.y1, 50.89 + 277.5, 1) << name;
        const std::string text = pdf_text(pdf);
        EXPECT_NE(text.find(caption), std::string::npos) << text;
        // Page labels of the form n/total show the document has two pages, with the photo on the
        // second.
        EXPECT_NE(text.find("1/2"), std::string::npos) << text;
        EXPECT_NE(text.find("2/2"), std::string::npos) << text;
    }
}

// With an empty font directory, neither language may leave a file or a name behind.
TEST_F(ReportPdf, WithoutFontsNothingIsWrittenOrRecorded) {
    FontDir fonts(app, false);
    insert_row("传感器HX-1", "S1");
    queue(report("传感器HX-1", "S1"));

    // Both languages give up, each logging why.
    ASSERT_TRUE(eventually([&] {
        std::string log = app.log_text();
        // The font name must appear twice in the log. After the first hit, the search resumes one
        // character later to find a second mention.
        size_t first = log.find("simfang.ttf");
        return first != std::string::npos && log.find("simfang.ttf", first + 1) != std::string::npos;
    }));
    // At least one error-level line is logged.
    EXPECT_NE(app.log_text().find("[E]"), std::string::npos);
    EXPECT_EQ(files("传感器HX-1", "S1"), (std::pair<std::string, std::string>{}));
    // The output directory exists but holds nothing, so no partial PDF is left behind.
    EXPECT_TRUE(fs::is_empty(app.dir() + "/upload_report_file"));
}

}  // namespace
