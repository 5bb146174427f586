#include "platform/pdf/pdf.h"

#include "platform/text.h"

namespace tark::pdf {

namespace {

struct Char {
    size_t pos, len;
    double width;
    bool blank, line_feed;
};

}  // namespace

std::vector<std::string> split_text(std::string_view text, double width,
                                    const std::function<double(std::string_view)>& char_width, std::string* error) {
    std::vector<std::string> lines;
    if (error) error->clear();
    if (text.empty()) {
        if (error) *error = "empty text";
        return lines;
    }

    // Each character is measured once: breaking at a blank takes the characters after it again,
    // and their widths do not change.
    std::vector<Char> chars;
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_sequence_length(text, i);
        if (len == 0) len = 1;
        std::string_view c = text.substr(i, len);
        bool lf = c == "\n";
        chars.push_back({i, len, lf ? 0.0 : char_width(c), c == " ", lf});
        i += len;
    }

    auto emit = [&](size_t from, size_t to) {  // characters [from, to)
        if (from == to) {
            lines.emplace_back();
            return;
        }
        size_t b = chars[from].pos;
        size_t e = chars[to - 1].pos + chars[to - 1].len;
        lines.emplace_back(text.substr(b, e - b));
    };

    const size_t n = chars.size();
    size_t start = 0;       // first character of the current line
    double line_width = 0;  // summed left to right, as the line would be measured
    size_t blank = n;       // last blank of the line after its first character, n when none
    size_t i = 0;
    auto restart = [&](size_t at) {
        start = i = at;
        line_width = 0;
        blank = n;
    };
    while (i < n) {
        const Char& c = chars[i];
        if (c.line_feed) {
            emit(start, i);
            restart(i + 1);
        } else if (line_width + c.width <= width) {
            if (c.blank && i > start) blank = i;
            line_width += c.width;
            ++i;
        } else if (i == start) {
            emit(i, i + 1);
            restart(i + 1);
        } else if (blank != n) {
            emit(start, blank);
            restart(blank + 1);
        } else {
            emit(start, i);
            restart(i);
        }
    }
    if (start < n) emit(start, n);
    return lines;
}

}  // namespace tark::pdf
