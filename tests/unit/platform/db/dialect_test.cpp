/*
 * Tests the text the database layer builds rather than queries it runs: ODBC connection strings
 * with brace quoting, a reader for their attributes, and the paging SQL of each dialect with its
 * bound parameters. SQL Server pages with TOP and a NOT IN subquery over earlier IDs, and SQLite
 * pages with LIMIT and OFFSET. Both take the parameter list by reference and replace its contents
 * in placeholder order.
 */
#include <gtest/gtest.h>

#include "platform/db/db.h"

namespace tark::db {
namespace {

// Values holding ';' or a brace are wrapped in braces with each '}' doubled, so x}y becomes
// {x}}y}. '=' and spaces pass through unquoted.
TEST(DbConnectionString, QuotesValuesThatWouldBreakTheString) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"}, {"", ""}, {"a;b", "{a;b}"}, {"x}y", "{x}}y}"}, {"{abc}", "{{abc}}}"}, {"p=w d", "p=w d"},
    };
    for (const auto& c : cases) EXPECT_EQ(odbc_quote(c.in), c.out) << c.in;
}

// The password is quoted like any other value. The display form leaves PWD= empty.
TEST(DbConnectionString, FormatAndDisplayWithoutPassword) {
    EXPECT_EQ(connection_string("SQL Server", "db1,1433", "sa", "s;cr}t", "prod"),
              "driver={SQL Server};SERVER=db1,1433;UID=sa;PWD={s;cr}}t};DATABASE=prod");
    EXPECT_EQ(connection_string("SQLite3", "", "", "", "/tmp/a.db"),
              "driver={SQLite3};SERVER=;UID=;PWD=;DATABASE=/tmp/a.db");
    // The driver name is always braced, even when it needs no quoting.
    EXPECT_EQ(connection_string("Odd}Name", "", "", "", ""), "driver={Odd}}Name};SERVER=;UID=;PWD=;DATABASE=");
    std::string shown = connection_string_for_display("SQL Server", "db1", "sa", "prod");
    EXPECT_EQ(shown, "driver={SQL Server};SERVER=db1;UID=sa;PWD=;DATABASE=prod");
}

// The SQLite form puts DATABASE second and adds StepAPI=1. connection_attribute undoes the
// quoting, matches keys without regard to case and returns empty for an absent key.
TEST(DbConnectionString, SqliteFormReadsBackEveryValue) {
    const std::string cs = sqlite_connection_string("SQLite3", "s;v", "u}", "a;b=c}", "/tmp/x;y.db");
    EXPECT_EQ(cs, "driver={SQLite3};DATABASE={/tmp/x;y.db};StepAPI=1;SERVER={s;v};UID={u}}};PWD={a;b=c}}}");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"driver", "SQLite3"}, {"Database", "/tmp/x;y.db"}, {"STEPAPI", "1"}, {"server", "s;v"},
                 {"uid", "u}"},         {"pwd", "a;b=c}"},           {"nope", ""}};
    for (const auto& c : cases) EXPECT_EQ(connection_attribute(cs, c.key), c.value) << c.key;
}

// Worked case: page 3 of 10 takes the top 10 rows whose ID is not among the first (3−1)×10 = 20 in
// the same order. The outer filter is parenthesized so its 'or' cannot escape the 'and', and the
// filter's two parameters are bound twice, giving six parameters.
TEST(DbDialect, SqlServerPageExcludesEarlierIdsAndBindsWhereTwice) {
    Dialect d(Kind::SqlServer);
    Params p;
    std::string sql =
        d.page("[ID],[name]", "[user]", "[dept] = ? or [dept] = ?", {std::string("a"), int32_t{7}}, 3, 10, false, p);
    EXPECT_EQ(sql,
              "select top (?) [ID],[name] from [user] where ([dept] = ? or [dept] = ?) and ID not in "
              "(select top (?) ID from [user] where [dept] = ? or [dept] = ? order by ID desc) "
              "order by ID desc");
    Params want{int64_t{10}, std::string("a"), int32_t{7}, int64_t{20}, std::string("a"), int32_t{7}};
    EXPECT_EQ(p, want);

    // An empty filter drops both where clauses, and the optional last argument replaces ID as the
    // key column. Page 1 skips 0 rows.
    sql = d.page("[ID]", "[plan]", "", {}, 1, 5, true, p, "pid");
    EXPECT_EQ(sql,
              "select top (?) [ID] from [plan] where pid not in (select top (?) pid from [plan] "
              "order by pid asc) order by pid asc");
    EXPECT_EQ(p, (Params{int64_t{5}, int64_t{0}}));

    // A negative skip is left for the server to refuse, with its own TOP error.
    EXPECT_NO_THROW(d.page("[ID]", "[plan]", "", {}, 0, 5, true, p));
    // (0−1)×5 gives the skip −5, which is bound as it is.
    EXPECT_EQ(p, (Params{int64_t{5}, int64_t{-5}}));
}

// SQLite binds the filter parameters first, then limit = count and offset = (index−1)×count, so
// page 2 of 10 gives an offset of 10.
TEST(DbDialect, SqlitePageUsesLimitOffsetAndRefusesNegativeNumbers) {
    Dialect d(Kind::Sqlite);
    Params p;
    std::string sql = d.page("[ID]", "[user]", "[dept] = ?", {std::string("a")}, 2, 10, true, p);
    EXPECT_EQ(sql, "select [ID] from [user] where [dept] = ? order by ID asc limit ? offset ?");
    EXPECT_EQ(p, (Params{std::string("a"), int64_t{10}, int64_t{10}}));

    sql = d.page("[ID]", "[user]", "", {}, 1, 0, false, p);
    EXPECT_EQ(sql, "select [ID] from [user] order by ID desc limit ? offset ?");
    EXPECT_EQ(p, (Params{int64_t{0}, int64_t{0}}));

    // A negative count, or a negative offset from index 0 or below, throws Error carrying
    // kNegativeTopError, for example (−3−1)×2 = −8.
    struct Case {
        int64_t index, count;
    } negative[] = {{0, 10}, {1, -1}, {-3, 2}};
    for (const auto& c : negative) {
        try {
            d.page("[ID]", "[user]", "", {}, c.index, c.count, true, p);
            ADD_FAILURE() << c.index << "/" << c.count;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kNegativeTopError);
        }
    }
}

// top and limit go at opposite ends of the query, and each dialect returns empty text for the one
// it does not use, so a caller can always join both.
TEST(DbDialect, NewestIdAndFixedLimits) {
    Dialect ms(Kind::SqlServer), lite(Kind::Sqlite);
    EXPECT_EQ(ms.newest_id("[plan]"), "SELECT top 1 [ID] FROM [plan] order by ID desc");
    EXPECT_EQ(lite.newest_id("[plan]"), "SELECT [ID] FROM [plan] order by ID desc limit 1");
    EXPECT_EQ("select " + ms.top(3) + "[ID] from [t]" + ms.limit(3), "select top 3 [ID] from [t]");
    EXPECT_EQ("select " + lite.top(3) + "[ID] from [t]" + lite.limit(3), "select [ID] from [t] limit 3");
}

}  // namespace
}  // namespace tark::db
