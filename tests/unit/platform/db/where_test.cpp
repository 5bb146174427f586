// The "contains" filter: its pattern as a pure rule, and what the pattern matches on a real
// SQLite file through the ODBC driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/where.h"

namespace tark::db {
namespace {

namespace fs = std::filesystem;

// "%" and "_" go into the pattern as typed; "[", which SQL Server would read as the start of a
// character class, and the escape character are escaped, so SQL Server reads them as SQLite does.
TEST(Contains, PatternKeepsWildcardsAndEscapesWhatSqlServerReadsOtherwise) {
    // Each case pairs a typed text with the exact pattern contains_pattern must return. The text
    // is wrapped in "%" and its own "%" and "_" stay wildcards, so "100%" gives "%100%%". The
    // single backslash in "c:\x" is doubled.
    const struct {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"P1", "%P1%"},           {"PLAN_北", "%PLAN_北%"}, {"100%", "%100%%"},
        {"[ab]", "%\\[ab]%"},  // "]" alone is no wildcard anywhere
        {"[^a-c]", "%\\[^a-c]%"}, {"c:\\x", "%c:\\\\x%"},   {"^-!", "%^-!%"},
    };
    // The streamed text names the failing case, because several cases differ only in one
    // character.
    for (const auto& c : cases) EXPECT_EQ(contains_pattern(c.text), c.pattern) << c.text;
}

// Empty text adds nothing, so the Where stays empty. Each later call joins with " and " and
// appends its own "%text%" parameter in call order, so params[1] belongs to "[p_name]".
TEST(Contains, ConditionJoinsOnlyWhenThereIsText) {
    Where w;
    add_contains(w, "[p_id]", "");
    EXPECT_TRUE(w.empty());
    add_contains(w, "[p_id]", "A");
    add_contains(w, "[p_name]", "B");
    EXPECT_EQ(w.sql, "[p_id] like ? escape '\\' and [p_name] like ? escape '\\'");
    ASSERT_EQ(w.params.size(), 2u);
    EXPECT_EQ(std::get<std::string>(w.params[1]), "%B%");

    // " where " and the condition are added only when the Where has SQL. The table text is used as
    // given, so the trailing space of "[operation_log] " is kept and becomes a double space before
    // "where".
    EXPECT_EQ(count_statement("[sap]", Where{}), "select count(ID) from [sap]");
    EXPECT_EQ(count_statement("[sap]", w), "select count(ID) from [sap] where " + w.sql);
    EXPECT_EQ(count_statement("[operation_log] ", Where{}), "select count(ID) from [operation_log] ");
    EXPECT_EQ(count_statement("[operation_log] ", w), "select count(ID) from [operation_log] where " + w.sql);
}

// coalesce makes a table with no matching rows count 0 instead of null. On SqlServer the "with
// (noexpand)" hint sits right after the table and before any where clause, while Sqlite gets no
// hint.
TEST(KeptCount, SumsTheMatchingGroupsReadThroughTheViewsIndexOnSqlServer) {
    Where w;
    w.add("[inspection_node]=?", {std::string("入库")});
    EXPECT_EQ(kept_count_statement(Kind::Sqlite, "[c]", Where{}), "select coalesce(sum([n]),0) from [c]");
    EXPECT_EQ(kept_count_statement(Kind::Sqlite, "[c]", w),
              "select coalesce(sum([n]),0) from [c] where [inspection_node]=?");
    EXPECT_EQ(kept_count_statement(Kind::SqlServer, "[c]", Where{}),
              "select coalesce(sum([n]),0) from [c] with (noexpand)");
    EXPECT_EQ(kept_count_statement(Kind::SqlServer, "[c]", w),
              "select coalesce(sum([n]),0) from [c] with (noexpand) where [inspection_node]=?");
}

TEST(Contains, WildcardsMatchAndTheRestIsLiteralOnSqlite) {
    // mkdtemp rewrites the "XXXXXX" in place, which is why it is given the string's own writable
    // buffer. It returns nullptr on failure, and the ASSERT then stops the test before anything
    // uses the folder.
    std::string tmpl = (fs::temp_directory_path() / "tark-like-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    {
        // The pool lives in this inner block, so it is gone before remove_all deletes the folder
        // holding its file.
        Pool pool(connection_string("SQLite3", "", "", "", (dir / "t.db").string()), Kind::Sqlite);
        pool.exec("create table [t] ([ID] INTEGER PRIMARY KEY, [v] TEXT)");
        // Stored values come in pairs that differ only where a wildcard or escaped character could
        // matter, such as "a_b" and "axb", or "c:\x" and "c:x".
        const std::vector<std::string> stored = {"a_b", "axb",   "100%", "1000",    "[ab]",
                                                 "a",   "c:\\x", "c:x",  "PLAN-北", "PLAN_北"};
        for (const auto& v : stored) pool.exec("insert into [t] ([v]) values (?)", {v});
        // "a_b" finds "axb" too, because "_" matches any one character. "0%" becomes "%0%%" and
        // finds both "100%" and "1000". "[" and the lone backslash match only themselves.
        const struct {
            const char* text;
            const char* found;  // the stored values found, in ID order
        } cases[] = {
            {"a_b", "a_b,axb"},  {"PLAN_北", "PLAN-北,PLAN_北"},
            {"0%", "100%,1000"}, {"N%北", "PLAN-北,PLAN_北"},
            {"c_x", "c:x"},      {"[", "[ab]"},
            {"[ab]", "[ab]"},    {"[a", "[ab]"},
            {"\\", "c:\\x"},     {"b", "a_b,axb,[ab]"},
        };
        for (const auto& c : cases) {
            Where w;
            add_contains(w, "[v]", c.text);
            // The condition's parameters are passed along with the SQL, and "order by ID" keeps
            // the found list in the stored order.
            auto rows = pool.query("select [v] from [t] where " + w.sql + " order by ID", w.params);
            std::string found;
            while (rows.next()) found += (found.empty() ? "" : ",") + rows.text(0);
            EXPECT_EQ(found, c.found) << c.text;
        }
    }
    // remove_all also clears the database file left in the folder.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tark::db
