// Reading rows through bound column buffers against a real SQLite file: values longer than the
// buffers, nulls and the null rules, rows across fetches, and the statement left usable after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/db/block_reader.h"
#include "platform/db/db.h"

namespace tark::db {
namespace {

namespace fs = std::filesystem;

class BlockRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tark-block-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        pool_ =
            std::make_unique<Pool>(connection_string("SQLite3", "", "", "", (dir_ / "t.db").string()), Kind::Sqlite);
        pool_->exec("create table [t] ([ID] integer primary key, [n] integer, [s] text)");
    }
    void TearDown() override {
        pool_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::unique_ptr<Pool> pool_;
};

TEST_F(BlockRead, ValuesOfAnyLengthNullsAndNumbers) {
    // Lengths around the 16-byte buffer, and one far past it after the buffer has grown once.
    const std::string texts[] = {"",
                                 "short",
                                 std::string(16, 'a'),
                                 std::string(17, 'b'),
                                 "中文字符串比缓冲区长得多的值",
                                 std::string(100000, 'c'),
                                 "after"};
    for (const auto& t : texts) pool_->exec("insert into [t] ([n],[s]) values (?,?)", {int64_t{7}, t});
    pool_->exec("insert into [t] ([n],[s]) values (null,null)");
    pool_->exec("insert into [t] ([n],[s]) values ('x y',' 12 ')");

    Rows rows = pool_->query("select [ID],[n],[s] from [t] order by [ID]");
    BlockReader r(rows, 16);
    for (const auto& t : texts) {
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.i64(1), 7);
        EXPECT_EQ(r.text(2), t);
        EXPECT_EQ(r.text(2), t) << "a value reads again";
        EXPECT_FALSE(r.is_null(2));
    }
    ASSERT_TRUE(r.next());
    EXPECT_TRUE(r.is_null(1));
    EXPECT_EQ(r.text(2), "");
    EXPECT_THROW(r.i64(1), ScanError);
    ASSERT_TRUE(r.next());
    EXPECT_THROW(r.i64(1), ScanError);
    EXPECT_EQ(r.i64(2), 12) << "blanks around a number are allowed, as for Rows";
    EXPECT_THROW(r.text(3), ScanError);
    EXPECT_FALSE(r.next());
    EXPECT_FALSE(r.next());
}

TEST_F(BlockRead, ManyRowsAndTheConnectionAfterwards) {
    auto tx = pool_->begin();
    for (int i = 0; i < 1000; ++i) tx.exec("insert into [t] ([n],[s]) values (?,?)", {int64_t{i}, std::to_string(i)});
    tx.commit();
    {
        Rows rows = pool_->query("select [n],[s] from [t] where [n]>=? order by [ID]", {int64_t{10}});
        BlockReader r(rows, 8, 64);
        int64_t expect = 10;
        while (r.next()) {
            ASSERT_EQ(r.i64(0), expect);
            ASSERT_EQ(r.text(1), std::to_string(expect));
            ++expect;
        }
        EXPECT_EQ(expect, 1000);
    }
    // The connection goes back to the pool and reads one row at a time again.
    Rows again = pool_->query("select count(*) from [t]");
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.i64(0), 1000);

    Rows none = pool_->query("select [n] from [t] where [n]<0");
    BlockReader empty(none);
    EXPECT_FALSE(empty.next());
    EXPECT_THROW(empty.text(0), ScanError);
}

}  // namespace
}  // namespace tark::db
