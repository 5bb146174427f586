// The operation log's user-name filter "('a','b')".
#include <gtest/gtest.h>

#include "core/operation_log.h"

namespace tark {
namespace {

using Names = std::vector<std::string>;

// A list is a parenthesized run of single-quoted names split by commas, with blanks allowed around
// tokens. A doubled quote stands for one quote, and the empty text is an empty list.
TEST(OplogFilter, Lists) {
    const std::pair<const char*, Names> cases[] = {
        {"", {}},
        {"('a')", {"a"}},
        {"('a','b')", {"a", "b"}},
        {"  ( 'a' ,\t'b' )  ", {"a", "b"}},
        {"(' a ')", {" a "}},  // blanks inside the quotes belong to the name
        {"('o''neil','x')", {"o'neil", "x"}},
        {"('''')", {"'"}},
        {"('')", {""}},
        {"('张三','李四')", {"张三", "李四"}},
        {"('a,b')", {"a,b"}},
        {"('a)')", {"a)"}},
    };
    for (const auto& [text, names] : cases) {
        // Commas and parentheses inside quotes belong to the name.
        auto got = core::parse_user_filter(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, names) << text;
    }
}

// Anything else gives nullopt: bare names, double quotes, missing or extra commas or parentheses,
// text after the list, and even a lone blank, unlike the empty text.
TEST(OplogFilter, TextsThatAreNoList) {
    for (const char* text : {" ", "()", "a", "'a'", "(a)", "('a'", "('a',)", "(,'a')", "('a' 'b')", "('a')x", "('a'))",
                             "('a''')x", "('a') or 1=1", "(\"a\")", "('a';drop table x)"}) {
        EXPECT_EQ(core::parse_user_filter(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tark
