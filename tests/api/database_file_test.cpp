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

TEST(DatabaseFile, RestoredByMovingACopyOverItTakesTheNextWritesIntact) {
    TestApp app;
    Caller boss = admin(app);
    auto import = [&](const char* p_id) {
        const std::string data = std::string("\"data\":[{\"p_id\":\"") + p_id + "\",\"p_name\":\"轴\",\"plan_name\":\"车\"}]";
        return J(app.post("/ptark/import_pf", boss.body(data)).body)["r"].num();
    };
    const std::string db = app.dir() + "/tark.db", copy = app.dir() + "/copy.db";
    ASSERT_EQ(import("R-1"), 0);

    ASSERT_EQ(shell(db, "vacuum into '" + copy + "'"), "");
    fs::rename(copy, db);
    ASSERT_EQ(import("R-2"), 0);
    ASSERT_EQ(import("R-3"), 0);

    EXPECT_EQ(shell(db, "pragma quick_check"), "ok\n");
    EXPECT_EQ(shell(db, "select group_concat([p_id]) from (select [p_id] from [plan_file] order by [ID])"), "R-1,R-2,R-3\n");
    EXPECT_NE(app.log_text().find("the database file " + db + " was replaced"), std::string::npos);
}

}  // namespace
