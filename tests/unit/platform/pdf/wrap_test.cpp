// The line split of a text on its own, with widths that make every case exact.
#include "platform/pdf/pdf.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tark::pdf {
namespace {

using Lines = std::vector<std::string>;

// Every character is 1 wide except "W" at 10, so a width limit counts characters and "W" never
// fits a line of width 4.
double unit_width(std::string_view c) { return c == "W" ? 10 : 1; }

TEST(SplitText, FollowsTheWrapRules) {
    struct Case {
        const char* name;
        std::string text;
        double width;
        Lines want;
    } cases[] = {
        {"fits", "abc", 5, {"abc"}},
        {"equal width fits", "abc", 3, {"abc"}},
        {"breaks at the last blank", "ab cd ef", 5, {"ab", "cd ef"}},
        {"blank just before the break", "abc d", 4, {"abc", "d"}},
        {"no blank: hard break", "abcdef", 4, {"abcd", "ef"}},
        {"a leading blank is no break point", " abcdef", 4, {" abc", "def"}},
        {"second of two blanks starts the next line", "ab  cd", 3, {"ab", " cd"}},
        {"over-wide character alone", "aWb", 4, {"a", "W", "b"}},
        {"over-wide character first", "Wab", 4, {"W", "ab"}},
        {"line feed", "a\nb", 5, {"a", "b"}},
        {"double line feed gives an empty line", "a\n\nb", 5, {"a", "", "b"}},
        {"trailing line feed adds nothing", "a\n", 5, {"a"}},
        {"two trailing line feeds", "a\n\n", 5, {"a", ""}},
        {"line feed alone", "\n", 5, {""}},
        {"line feed after a break", "abcd\nef", 2, {"ab", "cd", "ef"}},
        {"line feed fits a full line", "ab\ncd", 2, {"ab", "cd"}},
        {"code points, not bytes", "中文字符", 2, {"中文", "字符"}},
        {"invalid byte is one character",
         "a\xFF"
         "b",
         1,
         {"a", "\xFF", "b"}},
    };
    for (const auto& c : cases) {
        // Preset to a non-empty value so the check below proves a successful split clears the
        // error.
        std::string err = "stale";
        EXPECT_EQ(split_text(c.text, c.width, unit_width, &err), c.want) << c.name;
        EXPECT_EQ(err, "") << c.name;
    }
}

TEST(SplitText, EmptyTextGivesNoLinesAndAnError) {
    std::string err;
    EXPECT_TRUE(split_text("", 100, unit_width, &err).empty());
    EXPECT_FALSE(err.empty());
    // The error pointer may be left out; empty text still gives no lines.
    EXPECT_TRUE(split_text("", 100, unit_width).empty());
}

}  // namespace
}  // namespace tark::pdf
