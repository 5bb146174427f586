// Small request and reply helpers: headers, query strings, percent coding, dates, path cleaning.
#include <cstdio>
#include <cstring>

#include "platform/http/http.h"
#include "platform/http/internal.h"
#include "platform/text.h"

namespace tark::http {

namespace detail {

namespace {

// ASCII-only folding: bytes outside A–Z, UTF-8 bytes included, pass through unchanged, so iequals
// compares them exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool path_safe(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's terminating NUL, so the c != 0 test keeps byte 0 from
    // counting as safe.
    return std::strchr("-_.~$&+,/:;=@", c) != nullptr && c != 0;
}

// Indexed by tm_wday, where 0 is Sunday, and by tm_mon, where 0 is January.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// m must be NUL-terminated, as sscanf's %3s leaves it; the match ignores case, and the -1 for an
// unknown name is refused by make_time's mon < 0 test.
int month_index(const char* m) {
    for (int i = 0; i < 12; ++i)
        if (iequals(std::string_view(m, std::strlen(m)), kMonths[i])) return i;
    return -1;
}

std::optional<std::time_t> make_time(int year, int mon, int day, int h, int m, int s) {
    // Seconds up to 60 allow a leap second; the year is not range-checked.
    if (mon < 0 || day < 1 || day > 31 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, so the local time zone never shifts the result.
    return timegm(&tm);
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string encode_path(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reserves for the all-safe case; each escaped byte costs three characters, e.g. a space
    // becomes "%20" and byte 0xE9 becomes "%E9".
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (path_safe(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Quotes become numeric references so the result can stand inside a quoted attribute value, as
// redirect puts it in href.
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// gmtime_r gives UTC fields, so t = 0 yields "Thu, 01 Jan 1970 00:00:00 GMT"; the % 7 and % 12
// keep the table indexes in range.
std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view sv) {
    // Longer texts are refused so that the copy plus its NUL fits the 65-byte buffer, since sscanf
    // needs a terminated string.
    if (sv.size() > 64) return std::nullopt;
    char s[65];
    std::memcpy(s, sv.data(), sv.size());
    s[sv.size()] = 0;
    char wd[16], mon[4];
    // A form matches only if all seven fields are read and %n lands on the text's end, so trailing
    // bytes make that form fail.
    int day, year, h, m, sec, n = 0;
    // IMF-fixdate
    if (std::sscanf(s, "%15[A-Za-z], %2d %3s %4d %2d:%2d:%2d GMT%n", wd, &day, mon, &year, &h, &m, &sec, &n) == 7 &&
        size_t(n) == sv.size())
        return make_time(year, month_index(mon), day, h, m, sec);
    // RFC 850, two-digit year
    n = 0;
    // Two-digit years under 70 go to the 2000s: "06" gives 2006, "94" gives 1994.
    if (std::sscanf(s, "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", wd, &day, mon, &year, &h, &m, &sec, &n) == 7 &&
        size_t(n) == sv.size())
        return make_time(year < 70 ? 2000 + year : 1900 + year, month_index(mon), day, h, m, sec);
    // asctime
    n = 0;
    // This form has no comma and no zone, with the year last, e.g. "Sun Nov  6 08:49:37 1994"; %2d
    // skips the padding space.
    if (std::sscanf(s, "%3s %3s %2d %2d:%2d:%2d %4d%n", wd, mon, &day, &h, &m, &sec, &year, &n) == 7 &&
        size_t(n) == sv.size())
        return make_time(year, month_index(mon), day, h, m, sec);
    return std::nullopt;
}

// The result always starts with '/'. Trace "a/../b/./c/": "/a/", ".." back to "/", "/b/", "."
// skipped, "/b/c/", the final pop gives "/b/c", and the input's trailing slash restores "/b/c/".
// An empty input gives "/".
std::string clean_path(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 1);
    out += '/';
    size_t i = 0;
    const size_t n = p.size();
    while (i < n) {
        if (p[i] == '/') {
            ++i;
            continue;
        }
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = n;
        std::string_view seg = p.substr(i, j - i);
        i = j;
        if (seg == ".") continue;
        if (seg == "..") {
            // ".." at the root is dropped, so the path never climbs above "/".
            if (out.size() > 1) {
                out.pop_back();  // drop the separator before the last segment
                // After the pop, rfind finds the slash before the last segment; erasing past it
                // leaves that slash as the new separator.
                out.erase(out.rfind('/') + 1);
            }
            continue;
        }
        out += seg;
        out += '/';
    }
    if (out.size() > 1) out.pop_back();
    if (!p.empty() && p.back() == '/' && out != "/") out += '/';
    return out;
}

// Replaces the body and drops any file; headers set earlier stay, apart from the two overwritten
// here.
void not_found(Response& res) {
    res.status = 404;
    res.file.reset();
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.body = "404 page not found\n";
}

void redirect(const Request& req, Response& res, std::string_view location_path) {
    // The path is percent-encoded, but the query is appended exactly as received.
    std::string loc = encode_path(location_path);
    if (!req.query.empty()) {
        loc += '?';
        loc += req.query;
    }
    res.status = 301;
    res.file.reset();
    res.body.clear();
    // HEAD gets the type header but no body; other methods get neither.
    if (req.method == "GET" || req.method == "HEAD") res.set_header("Content-Type", "text/html; charset=utf-8");
    if (req.method == "GET") res.body = "<a href=\"" + html_escape(loc) + "\">Moved Permanently</a>.\n\n";
    // Moved only after the body has been built from loc.
    res.set_header("Location", std::move(loc));
}

}  // namespace detail

// The first case-insensitive match wins; an absent header and an empty value both give an empty
// view.
std::string_view Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (detail::iequals(k, name)) return v;
    return {};
}

namespace {
// The value of `name` in a query-string-shaped text ("a=1&b=x%20y").
std::optional<std::string> urlencoded_value(std::string_view q, std::string_view name) {
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view piece = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2", are skipped.
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // Keys are decoded in form mode, so "my+key" matches "my key"; the first matching piece
        // wins.
        if (percent_decode(key, true) != name) continue;
        // A key with no '=' yields an empty string rather than nullopt, so a bare "flag" counts as
        // present.
        return eq == std::string_view::npos ? std::string{} : percent_decode(piece.substr(eq + 1), true);
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> Request::query_value(std::string_view name) const { return urlencoded_value(query, name); }

// The first case-insensitive match is overwritten in place and keeps its position; a new name is
// appended at the end.
void Response::set_header(std::string name, std::string value) {
    auto it = headers.begin();
    for (; it != headers.end(); ++it)
        if (detail::iequals(it->first, name)) break;
    if (it == headers.end()) {
        headers.emplace_back(std::move(name), std::move(value));
        return;
    }
    it->second = std::move(value);
    // Later duplicates would contradict the value just set.
    for (auto j = it + 1; j != headers.end();) {
        // erase returns the next element, so j advances only when nothing was removed.
        if (detail::iequals(j->first, it->first))
            j = headers.erase(j);
        else
            ++j;
    }
}

namespace {

void decode(std::string_view s, bool form, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Needs two characters after '%': "%41" becomes 'A', while "%4" at the end or "%zz" is
        // copied literally.
        if (c == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // Only a literal '+' becomes a space, and only in form mode; "%2B" was already decoded to
        // '+' above and stays '+'.
        out += (form && c == '+') ? ' ' : c;
    }
}

}  // namespace

void detail::percent_decode_into(std::string_view s, std::string& out) {
    // With no '%' present, non-form decoding would change nothing, so the text is copied directly.
    if (s.find('%') == std::string_view::npos) {
        out.assign(s);
        return;
    }
    decode(s, false, out);
}

std::string percent_decode(std::string_view s, bool form) {
    std::string out;
    decode(s, form, out);
    return out;
}

std::string plain_file_name(std::string_view client_name) {
    // Both separators cut, so "C:\docs\a.txt" and "x/a.txt" give "a.txt"; a name ending in a
    // separator leaves an empty base and is refused.
    size_t cut = client_name.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? client_name : client_name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return {};
    // A control character would break the console line that shows the name, and a NUL would cut
    // the name stored on disk short of the one recorded.
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7f) return {};
    return std::string(base);
}

// Names compare exactly, case included; when a name repeats, the first field wins.
std::optional<std::string> Form::value(std::string_view name) const {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return std::nullopt;
}

const FilePart* Form::file(std::string_view field) const {
    for (const auto& f : files)
        if (f.field == field) return &f;
    return nullptr;
}

// Lookup order: a parsed form's field, else a URL-encoded body's value, else the query's; a name
// found nowhere gives an empty string. The type test compares only the first 33 characters, the
// length of "application/x-www-form-urlencoded", so parameters after it still match. When a form
// is given, the body text is never searched.
std::string form_value(const Request& req, const Form* form, std::string_view name) {
    if (form) {
        if (auto v = form->value(name)) return *v;
    } else if (std::string_view type = req.header("Content-Type");
               type.size() >= 33 && detail::iequals(type.substr(0, 33), "application/x-www-form-urlencoded")) {
        // A URL-encoded body has the form of a query string; its values come before the query's.
        if (auto v = urlencoded_value(req.body, name)) return *v;
    }
    return req.query_value(name).value_or(std::string{});
}

}  // namespace tark::http
