// Program files over HTTP: the product-and-plan list, import and delete, the two multipart
// uploads into upload/, and the cache loop that follows them, on a real SQLite database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "basic_data/basic_data_state.h"
#include "basic_data/program_files.h"
#include "support/admin_api.h"
#include "support/eventually.h"
#include "support/json_view.h"
#include "support/multipart.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// Helpers over AdminApi for the plan_file table: rows go in through the import route and are read
// back straight from the database, and files go in as raw multipart posts so the reply text can be
// compared byte for byte.
struct ProgramFiles : AdminApi {
    // Each row is p_id, p_name and plan_name. The result is the route's r code, which the tests
    // below see as 0 on success, 1 while another import holds the flag and -1 when the caller is
    // refused.
    int64_t import(const std::vector<std::array<const char*, 3>>& rows, const Caller* who = nullptr) {
        return import_rows("/ptark/import_pf", "plan_name", rows, who);
    }
    // Answers 0 when no row has this p_id and plan_name, so the tests read 0 as "gone" and any
    // other value as "present".
    int64_t id_of(const std::string& p_id, const std::string& plan) {
        auto r = app.db().query("select [ID] from [plan_file] where [p_id]=? and [plan_name]=?", {p_id, plan});
        return r.next() ? r.i64(0) : 0;
    }
    // Counts straight from the table, so neither the route's caller check nor its paging can hide
    // a row.
    int64_t row_count() {
        auto r = app.db().query("select count(*) from [plan_file]");
        r.next();
        return r.i64(0);
    }
    HttpReply upload(const std::string& route, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::optional<std::pair<std::string, std::string>>& file) {
        // A nullopt file sends a form with no file part, which both upload routes answer with ret
        // -1.
        return http_request(app.port(), "POST", route, form_body(fields, file), {kFormContentType});
    }
    // The cache entry of `key` once `ready` holds for it, or nullopt when it never does.
    template <class Ready>
    std::optional<basic_data::plan_file> wait_cache(const std::string& key, Ready ready) {
        std::optional<basic_data::plan_file> f;
        // f is reassigned on every poll, so the entry returned is the one the final, successful
        // check saw, not an older copy from before ready held.
        if (eventually([&] { return (f = ctx().basic->file_cache.find(key)) && ready(*f); })) return f;
        return std::nullopt;
    }
};

TEST_F(ProgramFiles, ListFiltersAndPagesNewestFirst) {
    // Imported in this order, so newest first is AB-300铣, B-200车, A-100铣, A-100车, the order every
    // case below expects.
    ASSERT_EQ(import({{"A-100", "轴", "车"}, {"A-100", "轴", "铣"}, {"B-200", "套", "车"}, {"AB-300", "盘", "铣"}}), 0);
    struct Case {
        const char* rest;
        int64_t total;
        std::vector<std::string> rows;  // p_id + plan_name, in reply order
    };
    // total counts every match, not just the page: with count 3, page 2 holds only the fourth row
    // and page 3 holds none, yet both report 4. p_id and plan_name match as substrings, so "A"
    // finds A-100 twice and AB-300, but not B-200.
    const Case cases[] = {
        {"\"index\":1,\"count\":10", 4, {"AB-300铣", "B-200车", "A-100铣", "A-100车"}},
        {"\"index\":1,\"count\":3", 4, {"AB-300铣", "B-200车", "A-100铣"}},
        {"\"index\":2,\"count\":3", 4, {"A-100车"}},
        {"\"index\":3,\"count\":3", 4, {}},
        {"\"p_id\":\"A\",\"index\":1,\"count\":10", 3, {"AB-300铣", "A-100铣", "A-100车"}},
        {"\"plan_name\":\"铣\",\"index\":1,\"count\":10", 2, {"AB-300铣", "A-100铣"}},
        {"\"p_id\":\"A-1\",\"plan_name\":\"车\",\"index\":1,\"count\":10", 1, {"A-100车"}},
        {"\"p_id\":\"Z\",\"index\":1,\"count\":10", 0, {}},
    };
    for (const auto& c : cases) {
        auto j = call("/ptark/get_pf", c.rest);
        EXPECT_EQ(j["total"].num(), c.total) << c.rest;
        std::vector<std::string> got;
        for (size_t i = 0; i < j["data"].size(); ++i)
            got.push_back(j["data"][i]["p_id"].str() + j["data"][i]["plan_name"].str());
        EXPECT_EQ(got, c.rows) << c.rest;
        // An empty page comes back as data null rather than an empty array.
        if (c.rows.empty()) {
            EXPECT_TRUE(j["data"].is_null()) << c.rest;
        }
    }
    // The reply's keys must come in exactly this order, and an imported row with no upload has
    // plan_process_file as an empty string.
    auto first = call("/ptark/get_pf", "\"index\":1,\"count\":1")["data"][size_t{0}];
    EXPECT_EQ(first.keys(),
              "id,p_id,p_name,plan_name,plan_process_file,filing_time,filing_user,project_file,p_filing_time");
    EXPECT_EQ(first["plan_process_file"].str(), "");

    // A worker is refused with the same empty reply as a page past the end, and that reply is also
    // written to the log after its prefix.
    auto worker = member(app, "w");
    auto refused = call("/ptark/get_pf", "\"index\":1,\"count\":10", &worker);
    EXPECT_TRUE(refused["data"].is_null());
    EXPECT_EQ(refused["total"].num(), 0);
    EXPECT_NE(app.log_text().find("打印的值为：------------{\"data\":null,\"total\":0}"), std::string::npos);
}

TEST_F(ProgramFiles, ImportUpdatesExistingRowsAndHonoursTheBusyFlag) {
    // Both rows share p_id A-100 but differ in plan_name, so both are inserted.
    ASSERT_EQ(import({{"A-100", "轴", "车"}, {"A-100", "轴", "铣"}}), 0);
    const int64_t id = id_of("A-100", "车");
    // Same p_id and plan_name as an existing row, so that row is updated in place: the count stays
    // 2 and the ID is kept.
    ASSERT_EQ(import({{"A-100", "新轴", "车"}}), 0);
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(id_of("A-100", "车"), id);
    auto r = app.db().query("select [p_name],[op_time] from [plan_file] where [ID]=?", {id});
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), "新轴");
    EXPECT_EQ(r.text(1), "");  // only uploads move op_time
    // An empty row list is accepted with r 0.
    EXPECT_EQ(import({}), 0);

    // Refused by the caller check: the flag it took is given back.
    auto worker = member(app, "w");
    EXPECT_EQ(import({{"C-1", "c", "车"}}, &worker), -1);
    EXPECT_FALSE(ctx().basic->import_pf_busy.load());

    // While another import holds the flag: r 1, nothing written, the flag left to its holder.
    ctx().basic->import_pf_busy = true;
    // Sent twice to show that a call turned away as busy leaves the flag set both times.
    EXPECT_EQ(import({{"C-1", "c", "车"}}), 1);
    EXPECT_EQ(import({{"C-1", "c", "车"}}), 1);
    EXPECT_TRUE(ctx().basic->import_pf_busy.load());
    EXPECT_EQ(row_count(), 2);
    ctx().basic->import_pf_busy = false;
    // Once the holder releases the flag, the same row goes in as the third.
    EXPECT_EQ(import({{"C-1", "c", "车"}}), 0);
    EXPECT_EQ(row_count(), 3);
}

TEST_F(ProgramFiles, DeleteRemovesRowsButNotTheirFiles) {
    ASSERT_EQ(import({{"A-100", "轴", "车"}, {"B-200", "套", "车"}, {"C-300", "盘", "车"}}), 0);
    const int64_t a = id_of("A-100", "车"), c = id_of("C-300", "车");
    // Upload first, so that the delete below removes a row that has a stored file and a cache
    // entry.
    ASSERT_EQ(upload("/ptark/upload", {{"id", std::to_string(a)}}, std::make_pair("a.nc", "G0")).body, "{\"ret\":0}\n");
    // The cache loop fills the entry asynchronously, hence the wait.
    ASSERT_TRUE(wait_cache("A-100车", [](const basic_data::plan_file& f) { return f.Plan_process_file == "a.nc"; }));

    auto worker = member(app, "w");
    // The worker's delete answers -1 and no row goes.
    EXPECT_EQ(call("/ptark/del_pf", "\"ids\":[{\"id\":" + std::to_string(a) + "}]", &worker)["r"].num(), -1);
    EXPECT_EQ(row_count(), 3);
    // An empty ids list does nothing and still answers 0.
    EXPECT_EQ(call("/ptark/del_pf", "\"ids\":[]")["r"].num(), 0);
    EXPECT_EQ(
        call("/ptark/del_pf", "\"ids\":[{\"id\":" + std::to_string(a) + "},{\"id\":" + std::to_string(c) + "}]")["r"]
            .num(),
        0);
    EXPECT_EQ(row_count(), 1);
    EXPECT_NE(id_of("B-200", "车"), 0);
    // The uploaded file stays in upload/ after its row is gone.
    EXPECT_TRUE(fs::exists(app.dir() + "/upload/a.nc"));
    // The cache keeps what it had: the task list shows it until the process restarts.
    EXPECT_EQ(ctx().basic->file_cache.find("A-100车")->Plan_process_file, "a.nc");
}

TEST_F(ProgramFiles, UploadsStoreTheFileUpdateTheRowAndReachTheCache) {
    ASSERT_EQ(import({{"A-100", "轴", "车"}, {"B-200", "套", "车"}}), 0);
    const int64_t a = id_of("A-100", "车"), b = id_of("B-200", "车");
    // These bytes include CR LF, a NUL, a 0xff byte and a dash-led run, which a multipart reader
    // can stumble on. The explicit length 19 keeps everything after the NUL.
    const std::string bytes("G01 X1\r\n\0\xff--t-b0und", 19);
    // Well away from a midnight in any time zone, so the seconds added below keep the day.
    app.clock().set_wall(std::chrono::system_clock::from_time_t(1715000000));
    // filing_time and p_filing_time hold only a date, so they are compared with this formatted
    // day.
    const std::string today = format_local(app.clock().now(), "%Y-%m-%d");

    // The backslash path is cut to its last part, so the file lands as upload/a.nc and the row
    // records a.nc.
    auto r1 = upload("/ptark/upload", {{"id", std::to_string(a)}, {"filing_user", "张三"}},
                     std::make_pair("C:\\work\\a.nc", bytes));
    EXPECT_EQ(r1.body, "{\"ret\":0}\n");
    EXPECT_EQ(test::read_file(app.dir() + "/upload/a.nc"), bytes);
    // A later second, so the loop cannot have raised its watermark to this upload's op_time already.
    app.clock().advance(std::chrono::seconds(1));
    // upload_pf sets op_time to this second, the later of the two uploads.
    const std::string now = local_datetime(app.clock().now());
    // The forward-slash directory part is dropped too, so the file is stored as p.prj.
    auto r2 = upload("/ptark/upload_pf", {{"id", std::to_string(a)}}, std::make_pair("dir/p.prj", "PRJ"));
    EXPECT_EQ(r2.body, "{\"ret\":0}\n");
    EXPECT_EQ(test::read_file(app.dir() + "/upload/p.prj"), "PRJ");

    // Both uploads touched the same row. One set the program file, the filing user and its date;
    // the other set the project file and its date. Each moved op_time, which ends at the second
    // upload's time.
    auto row = call("/ptark/get_pf", "\"p_id\":\"A-100\",\"index\":1,\"count\":10")["data"][size_t{0}];
    EXPECT_EQ(row["plan_process_file"].str(), "a.nc");
    EXPECT_EQ(row["filing_user"].str(), "张三");
    EXPECT_EQ(row["filing_time"].str(), today);
    EXPECT_EQ(row["project_file"].str(), "p.prj");
    EXPECT_EQ(row["p_filing_time"].str(), today);
    auto op = app.db().query("select [op_time] from [plan_file] where [ID]=?", {a});
    ASSERT_TRUE(op.next());
    EXPECT_EQ(op.text(0), now);

    // Waits for the project file because it was uploaded second; once it is cached, the first
    // upload's fields are cached too.
    auto cached = wait_cache("A-100车", [](const basic_data::plan_file& f) { return f.Project_file == "p.prj"; });
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Plan_process_file, "a.nc");
    EXPECT_EQ(cached->Filing_time, today);
    EXPECT_EQ(cached->P_filing_time, today);
    // The cache load and reload statements select no filing_user column, so the cached entry
    // leaves it empty although the row holds 张三.
    EXPECT_EQ(cached->Filing_user, "");

    // Same second as the watermark: row B is written but never reloaded, even after a later
    // upload to A raises the watermark past it.
    ASSERT_EQ(upload("/ptark/upload", {{"id", std::to_string(b)}}, std::make_pair("b.nc", "B")).body, "{\"ret\":0}\n");
    // The reload fetches rows with op_time > watermark. B, written at second T, equals a watermark
    // of T and is skipped. A, written at T+1, is fetched and lifts the watermark to T+1, so B
    // stays behind it for good.
    app.clock().advance(std::chrono::seconds(1));
    ASSERT_EQ(upload("/ptark/upload", {{"id", std::to_string(a)}}, std::make_pair("a2.nc", "A2")).body,
              "{\"ret\":0}\n");
    EXPECT_TRUE(wait_cache("A-100车", [](const basic_data::plan_file& f) { return f.Plan_process_file == "a2.nc"; }));
    EXPECT_FALSE(ctx().basic->file_cache.find("B-200车"));

    // A full load, as at the next start, takes every row, also the imported ones without files.
    ASSERT_EQ(import({{"D-400", "轮", "铣"}}), 0);
    // A fresh state with an empty cache is swapped into a copy of the context, so the live cache
    // is untouched; one step on it runs the full load.
    BasicDataState fresh;
    core::Context reloaded = ctx();
    reloaded.basic = &fresh;
    EXPECT_TRUE(basic_data::sync_file_cache_step(reloaded));
    EXPECT_EQ(fresh.file_cache.find("B-200车")->Plan_process_file, "b.nc");
    auto d = fresh.file_cache.find("D-400铣");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Plan_process_file, "");
    EXPECT_EQ(d->P_name, "轮");
    // The full load sets the watermark to the current local time.
    EXPECT_EQ(fresh.file_cache_time, local_datetime(app.clock().now()));
    // Import does not move op_time, so the live cache never picks up D-400.
    EXPECT_FALSE(ctx().basic->file_cache.find("D-400铣"));
}

TEST_F(ProgramFiles, UploadNamesAndMissingFiles) {
    ASSERT_EQ(import({{"A-100", "轴", "车"}}), 0);
    const std::string id = std::to_string(id_of("A-100", "车"));
    struct Case {
        const char* route;
        std::optional<std::pair<std::string, std::string>> file;
        const char* reply;
        const char* stored;  // the name the row and upload/ get, "" for none
    };
    // Only the last path part is kept, splitting on both / and \: "../../x" becomes x and
    // "a\b.txt" becomes b.txt. A name whose last part is ".." or empty, and a form without a file,
    // answer -1 and store nothing.
    const Case cases[] = {
        {"/ptark/upload", std::make_pair("../../x", "1"), "{\"ret\":0}\n", "x"},
        {"/ptark/upload_pf", std::make_pair("a\\b.txt", "2"), "{\"ret\":0}\n", "b.txt"},
        {"/ptark/upload", std::make_pair("dir/..", "3"), "{\"ret\":-1}\n", ""},
        {"/ptark/upload", std::make_pair("dir/", "4"), "{\"ret\":-1}\n", ""},
        {"/ptark/upload_pf", std::nullopt, "{\"ret\":-1}\n", ""},
    };
    for (const auto& c : cases) {
        auto r = upload(c.route, {{"id", id}}, c.file);
        EXPECT_EQ(r.body, c.reply) << c.route;
        // An empty stored name means there is nothing to check on disk.
        if (*c.stored) {
            EXPECT_EQ(test::read_file(app.dir() + "/upload/" + c.stored), c.file->second);
        }
    }
    // Nothing was written outside upload/, and no temporary file was left behind.
    std::vector<std::string> names;
    // Only the two accepted names may be listed, so neither a rejected name nor a leftover
    // temporary file is present.
    for (const auto& e : fs::directory_iterator(app.dir() + "/upload")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "x"}));

    // The row keeps the last accepted name for each route.
    auto row = call("/ptark/get_pf", "\"index\":1,\"count\":10")["data"][size_t{0}];
    EXPECT_EQ(row["plan_process_file"].str(), "x");
    EXPECT_EQ(row["project_file"].str(), "b.txt");

    // Not a multipart form at all.
    EXPECT_EQ(app.post("/ptark/upload", "{}").body, "{\"ret\":-1}\n");
    // An id that is no number: the file is stored, no row changes, the upload still counts.
    EXPECT_EQ(upload("/ptark/upload", {{"id", "seven"}}, std::make_pair("n.nc", "N")).body, "{\"ret\":0}\n");
    EXPECT_TRUE(fs::exists(app.dir() + "/upload/n.nc"));
    // The row still shows x, the name from before the non-numeric id.
    EXPECT_EQ(call("/ptark/get_pf", "\"index\":1,\"count\":10")["data"][size_t{0}]["plan_process_file"].str(), "x");
}

TEST_F(ProgramFiles, UploadDropsTheSignalWhenTheQueueIsFull) {
    ASSERT_EQ(import({{"A-100", "轴", "车"}}), 0);
    BasicDataState& st = *ctx().basic;
    st.stop();  // nobody drains file_ch from here on
    // Pushes into file_ch until try_push refuses; the next assertion pins its capacity at 100.
    while (st.file_ch.try_push(1)) {}
    ASSERT_EQ(st.file_ch.size(), 100u);
    // With the queue full, the upload still answers 0 and stores the file, but its signal is
    // dropped, so the size stays 100.
    auto r = upload("/ptark/upload", {{"id", std::to_string(id_of("A-100", "车"))}}, std::make_pair("a.nc", "A"));
    EXPECT_EQ(r.body, "{\"ret\":0}\n");
    EXPECT_EQ(st.file_ch.size(), 100u);
    EXPECT_EQ(test::read_file(app.dir() + "/upload/a.nc"), "A");
}

TEST_F(ProgramFiles, UploadIntoAMissingDirectoryLeavesTheRowAlone) {
    ASSERT_EQ(import({{"A-100", "轴", "车"}}), 0);
    // With the upload directory gone, the write fails. The route still answers 0, does not create
    // the directory, and leaves plan_process_file empty.
    fs::remove_all(app.dir() + "/upload");
    auto r = upload("/ptark/upload", {{"id", std::to_string(id_of("A-100", "车"))}}, std::make_pair("a.nc", "A"));
    EXPECT_EQ(r.body, "{\"ret\":0}\n");
    EXPECT_FALSE(fs::exists(app.dir() + "/upload"));
    EXPECT_EQ(call("/ptark/get_pf", "\"index\":1,\"count\":10")["data"][size_t{0}]["plan_process_file"].str(), "");
}

}  // namespace
