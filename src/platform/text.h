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
// Parses a whole text as a decimal signed 64-bit integer (optional sign, digits, nothing else).
std::optional<int64_t> parse_i64(std::string_view s);

}  // namespace tark
