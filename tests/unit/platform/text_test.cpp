/*
 * Tests the text helpers. They cover GBK (code page 936) to UTF-8 conversion that yields no value
 * on invalid or cut-off input, a strict UTF-8 check, and ASCII-only lowercasing and
 * case-insensitive comparison. They also cover whole-string signed 64-bit parsing, fixed-width
 * digit reading, and clamping a 128-bit value into the int64 range.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace tark {
namespace {

// ASCII passes through unchanged, and empty input still yields a value (an empty string), not
// nullopt.
TEST(Gbk, DecodesToUtf8) {
    struct Case {
        std::string gbk, utf8;
    } cases[] = {
        {"", ""},      {"abc 123", "abc 123"}, {"\xC4\xE3\xBA\xC3", "你好"}, {"P\xD6\xD0-1", "P中-1"},
        {"\x80", "€"},  // code page 936's single-byte euro sign
    };
    for (const auto& c : cases) {
        auto got = gbk_to_utf8(c.gbk);
        ASSERT_TRUE(got.has_value()) << c.utf8;
        EXPECT_EQ(*got, c.utf8);
    }
}

// Covered are a byte that cannot start a character, a lead byte followed by a byte outside the
// trail range, a lead byte at the end, and a whole character followed by a lone lead byte. The
// size is printed because the bytes do not print readably.
TEST(Gbk, RejectsInvalidAndTruncatedInput) {
    for (std::string bad : {"\xFF", "\x81\x20", "ok\xC4", "\xC4\xE3\xBA"}) EXPECT_FALSE(gbk_to_utf8(bad)) << bad.size();
}

// 5000 two-byte characters: 10000 input bytes become 15000 output bytes, so output is one and a
// half times the input.
TEST(Gbk, LongInputGrowsTheBuffer) {
    std::string gbk, utf8;
    for (int i = 0; i < 5000; ++i) {
        gbk += "\xD6\xD0";
        utf8 += "中";
    }
    EXPECT_EQ(gbk_to_utf8(gbk), utf8);
}

// Overlong forms of every length, surrogates, values above U+10FFFF, stray or missing continuation
// bytes and truncation are all rejected, while the boundaries just inside pass. PrintToString
// escapes the bytes in failure messages.
TEST(Utf8, Validity) {
    struct Case {
        std::string s;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"中文", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong in three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong in four bytes
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\x80", false},              // lone continuation byte
        {"\xE4\xB8", false},          // cut off
        {"\xE4\x41\xAD", false},      // continuation byte missing
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.s), c.ok) << testing::PrintToString(c.s);
}

// Only A–Z change, and bytes of multi-byte characters pass through untouched. iequals also
// requires equal lengths.
TEST(Ascii, LowerAndCompareLeaveOtherBytesAlone) {
    EXPECT_EQ(ascii_lower("SeRVer_1 中"), "server_1 中");
    EXPECT_TRUE(iequals("DataBase", "database"));
    EXPECT_FALSE(iequals("database", "databases"));
    EXPECT_FALSE(iequals("a", "b"));
    EXPECT_TRUE(iequals("", ""));
    // 0xC4 and 0xE4 differ only by the ASCII case bit; they must not compare equal.
    EXPECT_FALSE(iequals("\xC4", "\xE4"));
}

// One optional sign followed by decimal digits is all that is accepted, with leading zeros
// allowed. The exact int64 limits parse, but one past either limit gives nullopt instead of
// wrapping.
TEST(ParseI64, WholeTextOnly) {
    struct Case {
        std::string s;
        std::optional<int64_t> v;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x5", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i64(c.s), c.v) << '"' << c.s << '"';
}

// Reads `n` bytes from `pos` and gives -1 if any is not an ASCII digit. So "2024-05-03" at 4 for 2
// covers "-0" and gives -1, and "+1" fails on the sign. A width of 0 gives 0.
TEST(Digits, ValueOfFixedWidthDigits) {
    struct Case {
        const char* s;
        size_t pos, n;
        int v;
    } cases[] = {
        {"2024-05-03", 0, 4, 2024}, {"2024-05-03", 5, 2, 5}, {"2024-05-03", 4, 2, -1},
        {"+1", 0, 2, -1},           {"09", 0, 2, 9},         {"x", 0, 0, 0},
        {"\xd9\xa3", 0, 1, -1},  // a byte of a multi-byte letter is no digit
    };
    for (const auto& c : cases) EXPECT_EQ(digits_value(c.s, c.pos, c.n), c.v) << c.s << " at " << c.pos;
}

// Values above INT64_MAX, even three times it, clamp to INT64_MAX, and values below INT64_MIN
// clamp to INT64_MIN. In-range values pass unchanged.
TEST(HeldToI64, ClampsBothEnds) {
    const __int128 max = INT64_MAX, min = INT64_MIN;
    EXPECT_EQ(held_to_i64(max * 3), INT64_MAX);
    EXPECT_EQ(held_to_i64(max + 1), INT64_MAX);
    EXPECT_EQ(held_to_i64(max), INT64_MAX);
    EXPECT_EQ(held_to_i64(min), INT64_MIN);
    EXPECT_EQ(held_to_i64(min - 1), INT64_MIN);
    EXPECT_EQ(held_to_i64(-42), -42);
}

}  // namespace
}  // namespace tark
