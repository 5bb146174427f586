// The keeping rule of prepared statements, with a fake handle that counts what it costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/statement_cache.h"

namespace tark::db::detail {
namespace {

struct Fake {
    std::string sql;
    int serial = 0;
};

struct Fixture {
    int made = 0;
    StatementCache<Fake> cache{2};
    Fake take(const std::string& sql) {
        return cache.take(sql, [&](std::string_view s) { return Fake{std::string(s), ++made}; });
    }
};

TEST(StatementCache, SameTextIsPreparedOnceAndEachOpenUseGetsItsOwn) {
    Fixture f;
    for (int i = 0; i < 5; ++i) f.cache.give_back("insert a", f.take("insert a"));
    EXPECT_EQ(f.made, 1);
    // Two at once (a result set still open while the text runs again): two handles, both kept.
    Fake one = f.take("insert a"), two = f.take("insert a");
    EXPECT_NE(one.serial, two.serial);
    f.cache.give_back("insert a", std::move(one));
    f.cache.give_back("insert a", std::move(two));
    EXPECT_EQ(f.take("insert a").sql, "insert a");
    EXPECT_EQ(f.made, 2);
    EXPECT_EQ(f.cache.prepared(), 2u);
}

TEST(StatementCache, FailedHandleIsNotReusedAndTheOldestGoesBeyondCapacity) {
    Fixture f;
    (void)f.take("select a");  // failed: never given back
    f.cache.give_back("select a", f.take("select a"));
    EXPECT_EQ(f.made, 2);

    f.cache.give_back("select b", f.take("select b"));
    f.cache.give_back("select c", f.take("select c"));  // capacity 2: "select a" is dropped
    EXPECT_EQ(f.cache.size(), 2u);
    const int before = f.made;
    f.cache.give_back("select c", f.take("select c"));
    f.cache.give_back("select b", f.take("select b"));
    EXPECT_EQ(f.made, before);
    (void)f.take("select a");
    EXPECT_EQ(f.made, before + 1);
}

}  // namespace
}  // namespace tark::db::detail
