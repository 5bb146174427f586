// The SQLSTATEs that say the connection itself is unusable, so the pool discards it.
#include <gtest/gtest.h>

#include "platform/db/db.h"

namespace tark::db {
namespace {

TEST(DbDialect, ConnectionLevelStates) {
    for (auto s : {"08S01", "08001", "HYT00", "HYT01", "01002", "IM002"}) EXPECT_TRUE(is_connection_state(s)) << s;
    for (auto s : {"42000", "23000", "HY000", "22018", "01000", "", "08"}) EXPECT_FALSE(is_connection_state(s)) << s;
}

}  // namespace
}  // namespace tark::db
