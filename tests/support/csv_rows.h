#pragma once
// Reading the CSV exports in tests.
#include <string>
#include <string_view>
#include <vector>

namespace tark::test {

// The byte-order mark every export starts with.
inline const std::string kBom = "\xEF\xBB\xBF";

// RFC 4180 rows of a CSV text (after its byte-order mark): "," between fields, LF ending rows, a
// field in double quotes may hold both and a doubled quote. A last row without its line end
// still counts.
inline std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                in_quotes = false;
            else
                field += c;
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
            continue;
        } else {
            field += c;
        }
        any = true;
    }
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tark::test
