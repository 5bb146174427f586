// Report files over HTTP: attachments uploaded into upload_report/ under their plain names, and
// report PDFs downloaded from upload_report_file/ by name; neither route asks for a caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "inspection/report_files.h"
#include "support/downloads.h"
#include "support/json_view.h"
#include "support/multipart.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// A form whose file part is a picture, as the inspection pages send it.
std::string picture_form(const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::optional<std::pair<std::string, std::string>>& file,
                         const std::string& file_field = "file") {
    // The file part goes under `file_field` ("file" unless a case names another) and is sent as
    // image/png; a `nullopt` file sends the text fields alone.
    return form_body(fields, file, file_field, "image/png");
}

// Lists only the top level of `dir`, as plain names in a set, so comparisons ignore order;
// `directory_iterator` throws if `dir` cannot be opened.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Each test gets a fresh `TestApp`; `item` holds the two text fields that the upload route echoes
// back in its reply.
struct ReportFiles : ::testing::Test {
    TestApp app;
    const std::vector<std::pair<std::string, std::string>> item{{"inspection_items_cn", "外观"},
                                                                {"inspection_rs_cn", "无划痕"}};

    HttpReply upload(const std::string& body, const std::string& target = "/ptark/upload_report_file") {
        return http_request(app.port(), "POST", target, body, {kFormContentType});
    }
    // Builds the exact reply body, trailing newline included, e.g. `reply(0, "scratch.png")` gives
    // {"ret":0,"inspection_items_cn":"外观","inspection_rs_cn":"无划痕","file":"scratch.png"} and a
    // newline.
    std::string reply(int ret, const std::string& file, const std::string& items_cn = "外观",
                      const std::string& rs_cn = "无划痕") {
        return "{\"ret\":" + std::to_string(ret) + ",\"inspection_items_cn\":\"" + items_cn +
               "\",\"inspection_rs_cn\":\"" + rs_cn + "\",\"file\":\"" + file + "\"}\n";
    }
};

TEST_F(ReportFiles, AttachmentIsStoredUnderItsPlainName) {
    const std::string dir = app.dir() + "/upload_report";
    // The length 19 is given because the bytes hold NULs that a C-string constructor would stop
    // at; the boundary-like text and the 0xff byte must also come through unchanged.
    const std::string picture("\x89PNG\r\n\x1a\n\0\0--t-b0und\xff", 19);
    // A Windows path with backslashes and ".." is stored under its last part alone.
    EXPECT_EQ(upload(picture_form(item, std::make_pair("C:\\photos\\..\\scratch.png", picture))).body,
              reply(0, "scratch.png"));
    EXPECT_EQ(read_file(dir + "/scratch.png"), picture);

    // The same name again replaces the file whole: nothing of the longer old one remains.
    EXPECT_EQ(upload(picture_form(item, std::make_pair("../../scratch.png", "short"))).body, reply(0, "scratch.png"));
    EXPECT_EQ(read_file(dir + "/scratch.png"), "short");
    // An empty file part still answers 0 and leaves an empty file.
    EXPECT_EQ(upload(picture_form(item, std::make_pair("empty.txt", ""))).body, reply(0, "empty.txt"));
    EXPECT_EQ(read_file(dir + "/empty.txt"), "");
    // No temporary file is left behind, and nothing lands outside the directory.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"scratch.png", "empty.txt"}));
    // The ".." parts of the names above put nothing in the app directory itself.
    EXPECT_FALSE(fs::exists(app.dir() + "/scratch.png"));

    const std::string log = app.log_text();
    EXPECT_NE(log.find("upload_report_file recv req begin"), std::string::npos);
    EXPECT_NE(log.find("upload_report_file recv req end, use time: "), std::string::npos);
    // The log names the full stored path.
    EXPECT_NE(log.find(dir + "/scratch.png"), std::string::npos);
}

TEST_F(ReportFiles, UploadWithoutAUsableFileAnswersMinusOne) {
    struct Case {
        const char* name;
        std::string body;
        std::string target;
        std::string reply;
    };
    // Every case answers -1 with an empty file; the echoed fields come from the form, or from the
    // query when the form has none, percent-decoded ("%E5%A4%96" comes back as "外").
    const Case cases[] = {
        {"no file part", picture_form(item, std::nullopt), "/ptark/upload_report_file", reply(-1, "")},
        {"other field", picture_form(item, std::make_pair("a.png", "x"), "picture"), "/ptark/upload_report_file",
         reply(-1, "")},
        {"dot dot", picture_form(item, std::make_pair("..", "x")), "/ptark/upload_report_file", reply(-1, "")},
        {"directory only", picture_form(item, std::make_pair("dir/", "x")), "/ptark/upload_report_file", reply(-1, "")},
        {"not multipart", "inspection_items_cn=x", "/ptark/upload_report_file?inspection_rs_cn=q",
         reply(-1, "", "", "q")},
        {"fields from the query", form_body({}, std::nullopt),
         "/ptark/upload_report_file?inspection_items_cn=%E5%A4%96&inspection_rs_cn=r", reply(-1, "", "外", "r")},
    };
    for (const auto& c : cases) {
        // Only the "not multipart" case needs its own text/plain header, so it bypasses `upload`.
        auto r = c.name == std::string("not multipart")
                     ? http_request(app.port(), "POST", c.target, c.body, {"Content-Type: text/plain"})
                     : upload(c.body, c.target);
        EXPECT_EQ(r.body, c.reply) << c.name;
    }
    // None of the refused uploads left anything in the directory.
    EXPECT_TRUE(names_in(app.dir() + "/upload_report").empty());
}

TEST_F(ReportFiles, DownloadServesOnlyFilesOfTheReportDirectory) {
    // The length 18 is given so the NUL and the bytes after it are kept.
    const std::string pdf("%PDF-1.4\n\0\xff binary", 18);
    write_file(app.dir() + "/upload_report_file/1700000000_S1.pdf", pdf);
    fs::create_directory(app.dir() + "/upload_report_file/sub");
    // The cases below ask for link.pdf, alias.pdf and pipe.pdf, and each expects an empty body.
    plant_unservable_entries(app, "upload_report_file", "1700000000_S1.pdf", ".pdf");
    const std::string url = "application/x-www-form-urlencoded";
    // `substr(14)` drops the first 14 characters, the length of "Content-Type: ", so the multipart
    // case passes the bare media type as the urlencoded case does. The "directory part" case shows
    // that only the last name of the id is used, so it is served from the report directory. The
    // "no name" and "empty name" cases expect no content type at all.
    expect_downloads(
        app,
        {
            {"query", "GET", "/ptark/download_report_file?id=1700000000_S1.pdf", "", "", "application/octet-stream",
             pdf},
            {"urlencoded body", "POST", "/ptark/download_report_file", "id=1700000000_S1.pdf", url,
             "application/octet-stream", pdf},
            {"multipart", "POST", "/ptark/download_report_file", form_body({{"id", "1700000000_S1.pdf"}}, std::nullopt),
             kFormContentType.substr(14), "application/octet-stream", pdf},
            {"directory part", "GET", "/ptark/download_report_file?id=..%2Fx%2F1700000000_S1.pdf", "", "",
             "application/octet-stream", pdf},
            {"outside the directory", "GET", "/ptark/download_report_file?id=..%2Fsecret.txt", "", "",
             "application/octet-stream", ""},
            {"missing", "GET", "/ptark/download_report_file?id=nope.pdf", "", "", "application/octet-stream", ""},
            {"a directory", "GET", "/ptark/download_report_file?id=sub", "", "", "application/octet-stream", ""},
            {"link out of the folder", "GET", "/ptark/download_report_file?id=link.pdf", "", "",
             "application/octet-stream", ""},
            {"link inside the folder", "GET", "/ptark/download_report_file?id=alias.pdf", "", "",
             "application/octet-stream", ""},
            {"named pipe", "GET", "/ptark/download_report_file?id=pipe.pdf", "", "", "application/octet-stream", ""},
            {"dot dot", "GET", "/ptark/download_report_file?id=..", "", "", "application/octet-stream", ""},
            {"no name", "GET", "/ptark/download_report_file", "", "", "", ""},
            {"empty name", "GET", "/ptark/download_report_file?id=", "", "", "", ""},
        });
    // Unlike the upload route, downloads write no request log lines.
    EXPECT_EQ(app.log_text().find("download_report_file recv req"), std::string::npos);
}

}  // namespace
