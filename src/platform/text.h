#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tark {

// GBK (code page 936) to UTF-8; nullopt when the input is not valid GBK.
std::optional<std::string> gbk_to_utf8(std::string_view gbk);
// Length of the valid UTF-8 sequence that starts at s[i] (i < s.size()), or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i);
// Whether `s` is valid UTF-8.
bool is_utf8(std::string_view s);
// ASCII lower case.
std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// An ASCII digit, 0 to 9 (never a locale's digit).
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The value of an ASCII hexadecimal digit (either case), or -1 when `c` is none.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The value of the `n` digits at s[pos] (pos + n <= s.size()), or -1 when one of them is no digit.
int digits_value(std::string_view s, size_t pos, size_t n);
// `v` held to the range of int64_t: products and sums of two int64_t values are computed in 128
// bits and then held, so that an absurd page or month never wraps.
int64_t held_to_i64(__int128 v);
// Parses a whole text as a decimal signed 64-bit integer (optional sign, digits, nothing else).
std::optional<int64_t> parse_i64(std::string_view s);

}  // namespace tark
