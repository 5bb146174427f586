// How values are bound: the SQL types the pool's observer is shown, and long texts that arrive
// whole, on a real SQLite file through the SQLite3 ODBC driver. Spoken to as SQL Server, the pool
// binds text as UTF-16 just as it does for SQL Server's drivers.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace tark::db {
namespace {

namespace fs = std::filesystem;

std::string repeated(const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

struct Bound : ::testing::Test {
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tark-bind-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The SQL types of the values of each insert into [t], and the texts [t] then holds, in order.
    std::vector<std::vector<int16_t>> store(Kind kind, const std::vector<std::string>& texts) {
        std::mutex mu;
        std::vector<std::vector<int16_t>> types;
        PoolOptions opts;
        opts.observer = [&](std::string_view sql, const std::vector<int16_t>& t) {
            std::lock_guard lk(mu);
            if (sql.find("insert into [t]") != std::string_view::npos) types.push_back(t);
        };
        const std::string file = (dir_ / (kind == Kind::Sqlite ? "a.db" : "b.db")).string();
        Pool pool(connection_string("SQLite3", "", "", "", file), kind, opts);
        pool.exec("create table [t] ([ID] INTEGER PRIMARY KEY, [v] TEXT, [n] INTEGER)");
        for (const auto& text : texts) pool.exec("insert into [t] ([v],[n]) values (?,?)", {text, int64_t{1}});
        auto rows = pool.query("select [v] from [t] order by [ID]");
        read_.clear();
        while (rows.next()) read_.push_back(rows.text(0));
        return types;
    }

    fs::path dir_;
    std::vector<std::string> read_;
};

// Over 4,000 UTF-16 units SQL Server's nvarchar needs its unlimited form (column size 0), not
// SQL_WLONGVARCHAR, which Microsoft's driver declares as the legacy ntext. A character outside the
// basic plane counts two units.
TEST_F(Bound, TextOnSqlServerIsNvarcharWhateverItsLength) {
    const std::vector<std::string> texts = {
        "", "短", repeated("任", 4000), repeated("务", 4001), repeated("😀", 2001), repeated("a", 100000)};
    const auto types = store(Kind::SqlServer, texts);
    ASSERT_EQ(types.size(), texts.size());
    for (const auto& t : types) EXPECT_EQ(t, (std::vector<int16_t>{SQL_WVARCHAR, SQL_BIGINT}));
    EXPECT_EQ(read_, texts);
}

// SQLite's driver reads a text whole whatever it is bound as; the long type stays for the longest.
TEST_F(Bound, TextOnSqliteIsVarcharUpToItsLongestDeclaredLength) {
    const std::vector<std::string> texts = {"短", repeated("a", 8000), repeated("a", 8001)};
    const auto types = store(Kind::Sqlite, texts);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0], (std::vector<int16_t>{SQL_VARCHAR, SQL_BIGINT}));
    EXPECT_EQ(types[1], (std::vector<int16_t>{SQL_VARCHAR, SQL_BIGINT}));
    EXPECT_EQ(types[2], (std::vector<int16_t>{SQL_LONGVARCHAR, SQL_BIGINT}));
    EXPECT_EQ(read_, texts);
}

}  // namespace
}  // namespace tark::db
