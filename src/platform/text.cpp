/*
 * Text helpers used across the program: GBK to UTF-8 conversion through iconv with a descriptor
 * opened for each call, strict UTF-8 checking, ASCII case folding and comparison, and parsing of
 * digit runs and signed 64-bit numbers. is_utf8 walks the text one sequence at a time with
 * utf8_sequence_length and stops at the first length of 0.
 */
#include "platform/text.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include <iconv.h>

namespace tark {

namespace {

// iconv descriptors carry conversion state, so each call gets its own rather than sharing one
// between threads.
class Iconv {
public:
    // iconv_open reports failure as (iconv_t)-1, which ok() tests; the destructor closes only a
    // descriptor that opened.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok()) return std::nullopt;
    // A GBK character of two bytes becomes at most three in UTF-8; ASCII stays one byte.
    std::string out(gbk.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    size_t used = 0;
    while (in_left > 0) {
        // Recomputed on every pass because the resize below may move the buffer; `in` and
        // `in_left` already point past what was converted, so the next call resumes there.
        char* op = out.data() + used;
        size_t out_left = out.size() - used;
        size_t r = iconv(cd.get(), &in, &in_left, &op, &out_left);
        used = out.size() - out_left;
        // Anything but -1 means all remaining input was converted; an empty input skips the loop
        // and gives an empty string.
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return std::nullopt;  // EILSEQ or a sequence cut off at the end
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    // 0xC0 and 0xC1 could only start overlong two-byte forms of ASCII, so two-byte leads begin at
    // 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;  // continuation byte first, C0/C1 overlong lead, or beyond U+10FFFF
    }
    // A sequence cut off by the end of `s` is invalid, e.g. a lone 0xE4 as the last byte.
    if (s.size() - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 decodes to 0, an overlong form, and ED A0 80 to U+D800, a surrogate; both give 0.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    // F4 90 80 80 decodes to 0x110000, past the Unicode range, and F0 8F BF BF to 0xFFFF, an
    // overlong form.
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

bool is_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Bounds are not checked here. With "x12y", pos 1 and n 2 give 12; n of 0 gives 0.
int digits_value(std::string_view s, size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!is_digit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

int64_t held_to_i64(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

std::optional<int64_t> parse_i64(std::string_view s) {
    size_t digits_from = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // An empty text or a lone sign has no digits and gives nullopt.
    if (digits_from == s.size()) return std::nullopt;
    for (size_t i = digits_from; i < s.size(); ++i)
        if (!is_digit(s[i])) return std::nullopt;
    // from_chars takes '-' but not '+'; keeping the '-' lets it reach the most negative value.
    std::string_view num = (s[0] == '+') ? s.substr(1) : s;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // A value outside int64_t, such as 9223372036854775808, makes from_chars report out of range,
    // giving nullopt.
    if (ec != std::errc{} || end != num.data() + num.size()) return std::nullopt;
    return v;
}

}  // namespace tark
