// Directional-sensor data files over HTTP: the unpaged list, import and delete, the multipart
// upload into upload_ds/ and the download, on a real SQLite database.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

#include "basic_data/basic_data_state.h"
#include "support/admin_api.h"
#include "support/downloads.h"
#include "support/json_view.h"
#include "support/multipart.h"

using namespace tark;
using namespace tark::test;

namespace {

// Helpers over AdminApi for the ds_file table, keyed by serial_num, mirroring the program-file
// fixture.
struct SensorFiles : AdminApi {
    int64_t import(const std::vector<std::array<const char*, 3>>& rows, const Caller* who = nullptr) {
        // Rows are p_id, p_name and serial_num; the result is the route's r code, as for program
        // files.
        return import_rows("/ptark/import_ds_file", "serial_num", rows, who);
    }
    // Looks a row up by serial alone; 0 means there is no such row.
    int64_t id_of(const std::string& serial) {
        auto r = app.db().query("select [ID] from [ds_file] where [serial_num]=?", {serial});
        return r.next() ? r.i64(0) : 0;
    }
    // Returns the serials in reply order. Because get_ds is not paged, total must equal the number
    // of rows returned, and every call checks this.
    std::vector<std::string> serials(const std::string& rest) {
        auto j = call("/ptark/get_ds", rest);
        std::vector<std::string> out;
        for (size_t i = 0; i < j["data"].size(); ++i) out.push_back(j["data"][i]["serial_num"].str());
        EXPECT_EQ(j["total"].num(), int64_t(out.size())) << rest;
        return out;
    }
    HttpReply upload(const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::optional<std::pair<std::string, std::string>>& file) {
        // Posts straight to the sensor upload route; a nullopt file sends a form with no file
        // part.
        return http_request(app.port(), "POST", "/ptark/upload_ds_file", form_body(fields, file, "file", ""),
                            {kFormContentType});
    }
};

TEST_F(SensorFiles, ListFiltersWithoutPaging) {
    // Imported in this order, so newest first is S4, S3, S2, S1.
    ASSERT_EQ(import({{"A-100", "定向仪", "S1"},
                      {"A-100", "定向仪", "S2"},
                      {"B-200", "陀螺", "S3"},
                      {"AB-300", "定向短节", "S4"}}),
              0);
    struct Case {
        const char* rest;
        std::vector<std::string> serials;
    };
    // Filters match as substrings. p_id "A" takes A-100 twice and AB-300; p_name "定向" takes 定向仪
    // and 定向短节 but not 陀螺; both together leave only S4. index and count are ignored.
    const Case cases[] = {
        {"", {"S4", "S3", "S2", "S1"}},
        {"\"index\":2,\"count\":1", {"S4", "S3", "S2", "S1"}},  // not paged
        {"\"p_id\":\"A\"", {"S4", "S2", "S1"}},
        {"\"p_name\":\"定向\"", {"S4", "S2", "S1"}},
        {"\"p_id\":\"A\",\"p_name\":\"短节\"", {"S4"}},
        {"\"p_id\":\"Z\"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(serials(c.rest), c.serials) << c.rest;
    // An empty result is data [] with total 0 and no trailing newline, unlike get_pf's data null.
    EXPECT_EQ(app.post("/ptark/get_ds", boss.body("\"p_id\":\"Z\"")).body, "{\"data\":[],\"total\":0}");
    auto first = call("/ptark/get_ds")["data"][size_t{0}];
    // The reply's keys must come in exactly this order.
    EXPECT_EQ(first.keys(), "id,p_id,p_name,serial_num,file,archive_user,archive_time");

    // Any logged-in user may list; a caller who is not online gets an empty list and a log line.
    auto worker = member(app, "w");
    EXPECT_EQ(call("/ptark/get_ds", "", &worker)["data"].size(), 4u);
    // A name and token that belong to no session.
    Caller ghost{"ghost", "nope"};
    EXPECT_EQ(app.post("/ptark/get_ds", ghost.body()).body, "{\"data\":[],\"total\":0}");
    EXPECT_NE(app.log_text().find("用户ghost不在线"), std::string::npos);
}

TEST_F(SensorFiles, ImportUpdatesKeepsFilesAndReleasesTheFlagOnEveryPath) {
    ASSERT_EQ(import({{"A-100", "旧名", "S1"}}), 0);
    const int64_t id = id_of("S1");
    // The upload sets file and archive_user, which the re-import below must keep.
    ASSERT_EQ(upload({{"id", std::to_string(id)}, {"archive_user", "李四"}}, std::make_pair("s1.dat", "D")).body,
              "{\"ret\":0}\n");
    // Two seconds on, so the op_time the re-import writes differs from the upload's.
    app.clock().advance(std::chrono::seconds(2));
    // Same serial, so the row is updated in place: the name changes, the file and archive user are
    // kept, and op_time is set to now.
    ASSERT_EQ(import({{"A-100", "新名", "S1"}}), 0);
    auto r =
        app.db().query("select count(*),max([p_name]),max([file]),max([archive_user]),max([op_time]) from [ds_file]");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.i64(0), 1);
    EXPECT_EQ(r.text(1), "新名");
    EXPECT_EQ(r.text(2), "s1.dat");
    EXPECT_EQ(r.text(3), "李四");
    EXPECT_EQ(r.text(4), local_datetime(app.clock().now()));

    // A failure on the third element keeps the first two rows, and the next import is not busy.
    app.db().exec(
        "CREATE TRIGGER [no_bad] BEFORE INSERT ON [ds_file] WHEN NEW.[serial_num]='BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // No transaction spans the batch. S2 and S3 are committed before BAD aborts, S5 is never
    // tried, and the route answers -1 and logs the error.
    EXPECT_EQ(import({{"B", "b", "S2"}, {"B", "b", "S3"}, {"B", "b", "BAD"}, {"B", "b", "S5"}}), -1);
    EXPECT_NE(id_of("S2"), 0);
    EXPECT_NE(id_of("S3"), 0);
    EXPECT_EQ(id_of("S5"), 0);
    EXPECT_NE(app.log_text().find("import_ds_file Exec Error: "), std::string::npos);
    EXPECT_FALSE(ctx().basic->import_ds_busy.load());

    auto worker = member(app, "w");
    // A refused caller releases the flag too.
    EXPECT_EQ(import({{"C", "c", "S6"}}, &worker), -1);
    EXPECT_FALSE(ctx().basic->import_ds_busy.load());

    // While the flag is held, the route answers 1, the flag stays set, and nothing is inserted
    // until the flag is cleared.
    ctx().basic->import_ds_busy = true;
    EXPECT_EQ(import({{"C", "c", "S6"}}), 1);
    EXPECT_TRUE(ctx().basic->import_ds_busy.load());
    EXPECT_EQ(id_of("S6"), 0);
    ctx().basic->import_ds_busy = false;
    EXPECT_EQ(import({{"C", "c", "S6"}}), 0);
    EXPECT_NE(id_of("S6"), 0);
}

TEST_F(SensorFiles, Delete) {
    ASSERT_EQ(import({{"A", "a", "S1"}, {"A", "a", "S2"}}), 0);
    const std::string ids = "\"ids\":[{\"id\":" + std::to_string(id_of("S1")) + "}]";
    auto worker = member(app, "w");
    // The worker is refused with -1 and S1 stays; the administrator's delete then removes only the
    // listed row.
    EXPECT_EQ(call("/ptark/del_ds", ids, &worker)["r"].num(), -1);
    EXPECT_NE(id_of("S1"), 0);
    EXPECT_EQ(call("/ptark/del_ds", ids)["r"].num(), 0);
    EXPECT_EQ(id_of("S1"), 0);
    EXPECT_NE(id_of("S2"), 0);
}

TEST_F(SensorFiles, UploadThenDownloadReturnsTheBytes) {
    ASSERT_EQ(import({{"A-100", "定向仪", "S12"}}), 0);
    const int64_t id = id_of("S12");
    // 15 bytes with a NUL, CR LF and a dash-led run, sized explicitly so the NUL is kept.
    const std::string bytes("\x01\x02\0\r\n--t-b0und\xfe", 15);
    // The backslash path is cut to cal.bin, which lands in upload_ds/; archive_time holds only the
    // date.
    auto up = upload({{"id", std::to_string(id)}, {"archive_user", "李四"}}, std::make_pair("..\\..\\cal.bin", bytes));
    EXPECT_EQ(up.body, "{\"ret\":0}\n");
    EXPECT_EQ(test::read_file(app.dir() + "/upload_ds/cal.bin"), bytes);
    auto row = call("/ptark/get_ds")["data"][size_t{0}];
    EXPECT_EQ(row["file"].str(), "cal.bin");
    EXPECT_EQ(row["archive_user"].str(), "李四");
    EXPECT_EQ(row["archive_time"].str(), format_local(app.clock().now(), "%Y-%m-%d"));

    // A form with no file part and a name that is only ".." are both refused with -1.
    EXPECT_EQ(upload({{"id", std::to_string(id)}}, std::nullopt).body, "{\"ret\":-1}\n");
    EXPECT_EQ(upload({{"id", std::to_string(id)}}, std::make_pair("..", "x")).body, "{\"ret\":-1}\n");
    plant_unservable_entries(app, "upload_ds", "cal.bin", ".bin");
    const std::string url = "application/x-www-form-urlencoded";
    // The name may come in the query, an urlencoded body or a multipart form. A directory part
    // that leads back into upload_ds still serves cal.bin. A name outside the folder, a missing
    // file, either link and a named pipe each get an empty body. No name at all, or "..", gets
    // neither a content type nor a body.
    expect_downloads(
        app, {
                 {"query", "GET", "/ptark/download_ds_file?id=cal.bin", "", "", "application/octet-stream", bytes},
                 {"urlencoded body", "POST", "/ptark/download_ds_file", "id=cal.bin", url, "application/octet-stream",
                  bytes},
                 {"multipart", "POST", "/ptark/download_ds_file", form_body({{"id", "cal.bin"}}, std::nullopt),
                  kFormContentType.substr(14), "application/octet-stream", bytes},
                 {"directory part", "GET", "/ptark/download_ds_file?id=..%2Fupload_ds%2Fcal.bin", "", "",
                  "application/octet-stream", bytes},
                 {"outside upload_ds", "GET", "/ptark/download_ds_file?id=..%2Fsecret.txt", "", "",
                  "application/octet-stream", ""},
                 {"missing", "GET", "/ptark/download_ds_file?id=nope.bin", "", "", "application/octet-stream", ""},
                 {"link out of the folder", "GET", "/ptark/download_ds_file?id=link.bin", "", "",
                  "application/octet-stream", ""},
                 {"link inside the folder", "GET", "/ptark/download_ds_file?id=alias.bin", "", "",
                  "application/octet-stream", ""},
                 {"named pipe", "GET", "/ptark/download_ds_file?id=pipe.bin", "", "", "application/octet-stream", ""},
                 {"no name", "GET", "/ptark/download_ds_file", "", "", "", ""},
                 {"dot dot", "GET", "/ptark/download_ds_file?id=..", "", "", "", ""},
             });
}

}  // namespace
