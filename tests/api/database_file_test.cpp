// The embedded database restored under a running server: a copy moved over the file while the
// pool's connections are open. Writes answered as done must be in the file at the path, and that
// file must stay intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/accounts.h"
#include "support/json_view.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// Output of the sqlite3 shell for `sql` on `file`, as another process sees the file.
std::string shell(const std::string& file, const std::string& sql) {
    const std::string cmd = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p) return "(popen failed)";
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
    return out;
}

// Descriptors of this process still open on `path` after it was unlinked or replaced.
int open_on_removed(const std::string& path) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == path + " (deleted)") ++n;
    }
    return n;
}

TEST(DatabaseFile, RestoredByMovingACopyOverItTakesTheNextWritesIntact) {
    TestApp app;
    Caller boss = admin(app);
    auto import = [&](const char* p_id) {
        const std::string data = std::string("\"data\":[{\"p_id\":\"") + p_id + "\",\"p_name\":\"轴\",\"plan_name\":\"车\"}]";
        return J(app.post("/ptark/import_pf", boss.body(data)).body)["r"].num();
    };
    const std::string db = app.dir() + "/tark.db", copy = app.dir() + "/copy.db";
    // Rows that sit behind freed pages: the copy, compacted, keeps them at other page numbers
    // than the file it was made from, as a real restore's copy does.
    app.db().exec("create table [filler] ([x])");
    constexpr const char* kSeries = "with recursive c(n) as (select 1 union all select n+1 from c where n<300) ";
    app.db().exec(std::string(kSeries) + "insert into [filler] select randomblob(2000) from c");
    app.db().exec(std::string(kSeries) +
                  "insert into [plan_file] ([p_id],[p_name],[plan_name]) select 'F-'||n, hex(randomblob(200)), '车' from c");
    app.db().exec("drop table [filler]");
    ASSERT_EQ(import("R-1"), 0);

    ASSERT_EQ(shell(db, "vacuum into '" + copy + "'"), "");
    fs::rename(copy, db);
    ASSERT_EQ(import("R-2"), 0);
    ASSERT_EQ(import("R-3"), 0);

    // A checkpoint by another process moves what the -wal file holds into the file at the path;
    // writes that went to the old file would land there as pages of another database.
    shell(db, "pragma wal_checkpoint");
    EXPECT_EQ(shell(db, "pragma quick_check"), "ok\n");
    EXPECT_EQ(shell(db, "select group_concat([p_id]) from (select [p_id] from [plan_file] where [p_id] like 'R-%' order by [ID])"), "R-1,R-2,R-3\n");
    // No connection is left on the file the copy replaced.
    EXPECT_EQ(open_on_removed(db), 0);
    EXPECT_NE(app.log_text().find("the database file " + db + " was replaced"), std::string::npos);
}

}  // namespace
