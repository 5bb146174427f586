// multipart/form-data over a body already in memory. Parts are views into the body until they are
// copied out, and every search moves forward, so the work is linear in the body's size.
#include <algorithm>
#include <cstring>

#include "platform/http/http.h"
#include "platform/http/internal.h"

namespace tark::http {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

bool tspecial(char c) { return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }
bool token_char(char c) { return c > 0x20 && c < 0x7f && !tspecial(c); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

void skip_space(std::string_view& s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
}

std::string_view take_token(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && token_char(s[n])) ++n;
    std::string_view t = s.substr(0, n);
    s.remove_prefix(n);
    return t;
}

// A token or a quoted string. Inside quotes a backslash escapes only a special character, so the
// unescaped Windows paths some browsers send ("C:\dir\a.txt") keep their backslashes.
bool take_value(std::string_view& s, std::string& out) {
    out.clear();
    if (s.empty() || s.front() != '"') {
        std::string_view t = take_token(s);
        out.assign(t);
        return !t.empty();
    }
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && tspecial(s[i + 1])) c = s[++i];
        out += c;
    }
    return false;
}

// "type/subtype; a=b; c=\"d\"" (also a bare disposition type such as "form-data"). Parameter names
// are lower-cased; an extended parameter ("filename*=UTF-8''x%20y") replaces its plain form.
bool parse_header_params(std::string_view s, std::string& type, Params& params) {
    size_t semi = s.find(';');
    std::string_view t = s.substr(0, semi);
    skip_space(t);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    type = lower(t);
    if (type.empty()) return false;
    if (semi == std::string_view::npos) return true;
    s.remove_prefix(semi);
    std::vector<std::string> extended;
    // Real headers carry two or three parameters; a long list only costs the search below.
    constexpr size_t kMaxParams = 32;
    for (size_t n = 0;; ++n) {
        if (n > kMaxParams) return false;
        skip_space(s);
        if (s.empty()) return true;
        if (s.front() != ';') return false;
        s.remove_prefix(1);
        skip_space(s);
        if (s.empty()) return true;  // trailing semicolon
        std::string key = lower(take_token(s));
        if (key.empty()) return false;
        skip_space(s);
        if (s.empty() || s.front() != '=') return false;
        s.remove_prefix(1);
        skip_space(s);
        std::string value;
        if (!take_value(s, value)) return false;
        if (key.back() == '*') {
            key.pop_back();
            size_t q1 = value.find('\'');
            size_t q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
            if (q2 == std::string::npos) continue;
            std::string charset = lower(std::string_view(value).substr(0, q1));
            if (charset != "utf-8" && charset != "us-ascii") continue;
            value = percent_decode(std::string_view(value).substr(q2 + 1));
            extended.push_back(key);
        } else if (std::find(extended.begin(), extended.end(), key) != extended.end()) {
            continue;
        }
        bool replaced = false;
        for (auto& [k, v] : params) {
            if (k == key) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) params.emplace_back(std::move(key), std::move(value));
    }
}

const std::string* param(const Params& p, std::string_view name) {
    for (const auto& [k, v] : p)
        if (k == name) return &v;
    return nullptr;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

enum class Delim { None, Next, Final };

constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

// What follows "--boundary" at `at`: the closing "--", or blanks and a line end (then `next` is
// the start of the part's headers). Anything else means the text was part of the data.
Delim delimiter_at(std::string_view body, size_t at, size_t& next) {
    if (body.compare(at, 2, "--") == 0) return Delim::Final;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.compare(at, 2, "\r\n") == 0) {
        next = at + 2;
        return Delim::Next;
    }
    if (at < body.size() && body[at] == '\n') {
        next = at + 1;
        return Delim::Next;
    }
    return Delim::None;
}

}  // namespace

std::optional<Form> parse_multipart(std::string_view content_type, std::string_view body, std::string& err) {
    std::string type;
    Params ct;
    if (!parse_header_params(content_type, type, ct) || type != "multipart/form-data") {
        err = "request Content-Type isn't multipart/form-data";
        return std::nullopt;
    }
    const std::string* boundary = param(ct, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 256 ||
        boundary->find_first_of("\r\n") != std::string::npos) {
        err = "no multipart boundary param in Content-Type";
        return std::nullopt;
    }
    // The delimiter's leading line end belongs to the delimiter, not to the data before it.
    const std::string nl_dash = "\n--" + *boundary;
    const std::string_view dash = std::string_view(nl_dash).substr(1);

    // Skip the preamble up to the first delimiter.
    size_t next = 0;
    Delim d = Delim::None;
    if (body.substr(0, dash.size()) == dash) d = delimiter_at(body, dash.size(), next);
    for (size_t from = 0; d == Delim::None;) {
        size_t c = body.find(nl_dash, from);
        if (c == std::string_view::npos) {
            err = "multipart: NextPart: EOF";
            return std::nullopt;
        }
        d = delimiter_at(body, c + nl_dash.size(), next);
        from = c + 1;
    }

    Form form;
    while (d == Delim::Next) {
        // Part headers, up to the empty line.
        std::string disposition, part_type;
        bool have_disp = false, have_type = false;
        std::string* last_value = nullptr;
        size_t p = next;
        while (true) {
            size_t eol = body.find('\n', p);
            if (eol == std::string_view::npos) {
                err = "multipart: NextPart: EOF in part headers";
                return std::nullopt;
            }
            // Browsers send a few hundred bytes of part headers; the block is bounded so that a
            // client cannot make their parsing the work of a whole request body.
            if (eol - next > kMaxPartHeaderBytes) {
                err = "multipart: message too large";
                return std::nullopt;
            }
            std::string_view line = body.substr(p, eol - p);
            p = eol + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) break;
            if (line.front() == ' ' || line.front() == '\t') {  // folded continuation
                if (!last_value) {
                    err = "multipart: NextPart: malformed MIME header initial line";
                    return std::nullopt;
                }
                *last_value += ' ';
                *last_value += trim(line);
                continue;
            }
            size_t colon = line.find(':');
            std::string_view name = colon == std::string_view::npos ? std::string_view{} : trim(line.substr(0, colon));
            if (name.empty()) {
                err = "multipart: NextPart: malformed MIME header line";
                return std::nullopt;
            }
            last_value = nullptr;
            if (!have_disp && detail::iequals(name, "Content-Disposition")) {
                have_disp = true;
                disposition = trim(line.substr(colon + 1));
                last_value = &disposition;
            } else if (!have_type && detail::iequals(name, "Content-Type")) {
                have_type = true;
                part_type = trim(line.substr(colon + 1));
                last_value = &part_type;
            }
        }

        // The data runs to the next valid delimiter. Searching from the header block's last line
        // end finds a delimiter that directly follows the headers (an empty part).
        const size_t data_start = p;
        size_t c = std::string_view::npos;
        d = Delim::None;
        for (size_t from = p - 1; d == Delim::None;) {
            c = body.find(nl_dash, from);
            if (c == std::string_view::npos) {
                err = "multipart: NextPart: EOF in part data";
                return std::nullopt;
            }
            d = delimiter_at(body, c + nl_dash.size(), next);
            from = c + 1;
        }
        size_t data_end = c;
        if (data_end > data_start && body[data_end - 1] == '\r') --data_end;
        std::string_view data =
            data_end > data_start ? body.substr(data_start, data_end - data_start) : std::string_view{};

        std::string disp_type;
        Params dp;
        if (!have_disp || !parse_header_params(disposition, disp_type, dp) || disp_type != "form-data") continue;
        const std::string* field = param(dp, "name");
        if (!field || field->empty()) continue;
        if (const std::string* filename = param(dp, "filename")) {
            form.files.push_back(FilePart{*field, *filename, part_type, data});
        } else {
            form.fields.emplace_back(*field, std::string(data));
        }
    }
    return form;
}

}  // namespace tark::http
