// Static files of one directory: content types, byte ranges, Last-Modified, directory listings.
// Every reply of a file or a listing says "Cache-Control: no-cache", so a browser asks again each
// time (and gets 304 while the file is unchanged) and never shows a replaced file from its cache.
// A file under a writer's temporary name (platform/files.h) is neither served nor listed.
// Every request path is checked twice against leaving the directory: lexically (no "..", no
// absolute path) and after resolving symlinks (the real path must stay under the real root).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/files.h"
#include "platform/http/http.h"
#include "platform/http/internal.h"

namespace tark::http {

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1048576 bytes. A reply of exactly that length is still read into memory, because
// set_content compares with a strict "greater than".
constexpr uint64_t kInMemoryLimit = 1 << 20;  // larger replies are streamed from the file

// Owns one read-only descriptor and closes it on destruction. Copying is deleted so that no
// descriptor is closed twice. O_CLOEXEC keeps it from leaking into a program started by exec.
struct Fd {
    int fd = -1;
    explicit Fd(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads up to n bytes at off; a short result only when the file shrank meanwhile.
std::string read_slice(const fs::path& p, uint64_t off, uint64_t n) {
    std::string out;
    Fd f(p);
    // A file that cannot be opened gives an empty string, which callers handle like an empty file.
    if (f.fd < 0) return out;
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        // pread reads at an explicit offset without moving a shared file position, so each pass
        // asks only for the bytes still missing.
        ssize_t r = ::pread(f.fd, out.data() + got, n - got, off_t(off + got));
        if (r < 0 && errno == EINTR) continue;
        // Zero means end of file and stops the loop. A negative result other than EINTR stops it
        // as well, leaving whatever was read.
        if (r <= 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

// Takes the text after the last dot and lowercases ASCII letters only. "a.TAR.GZ" gives "gz", a
// name without a dot gives "", and ".bashrc" gives "bashrc".
std::string lower_ext(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// Linear search for an exact match of the lowercased extension. It returns nullptr for an unknown
// extension, which makes content_type fall back to sniffing the bytes.
const char* type_by_extension(const std::string& ext) {
    struct Entry {
        const char* ext;
        const char* type;
    };
    static constexpr Entry table[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"csv", "text/csv; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"xml", "text/xml; charset=utf-8"},
        {"zip", "application/zip"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"wasm", "application/wasm"},
    };
    for (const auto& e : table)
        if (ext == e.ext) return e.type;
    return nullptr;
}

// UTF-8 without NULs; a sequence cut off by the end of a sample that is not the end of the file
// still counts as text.
bool looks_like_text(std::string_view s, bool truncated) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // lo and hi bound only the second byte of a sequence. E0 needs A0..BF (no overlong forms),
        // ED needs 80..9F (no surrogates), F0 needs 90..BF, and F4 needs 80..8F (nothing above
        // U+10FFFF).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Continuation bytes, C0, C1 and F5..FF cannot start a sequence.
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            // Example: a 1000-byte file whose 512-byte sample ends in the first byte of "é" (C3)
            // still passes, because truncated is true.
            if (i + k >= s.size()) return truncated;
            unsigned char cc = s[i + k];
            if (k == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// The extension decides first. Otherwise up to 512 leading bytes are sniffed. For a 1000-byte file
// the sample holds 512 bytes, so size > head.size() marks it cut. An empty file gives an empty
// sample, which counts as text.
std::string content_type(const fs::path& p, std::string_view name, uint64_t size) {
    if (const char* t = type_by_extension(lower_ext(name))) return t;
    std::string head = read_slice(p, 0, std::min<uint64_t>(size, 512));
    return looks_like_text(head, size > head.size()) ? "text/plain; charset=utf-8" : "application/octet-stream";
}

// The whole string must be decimal digits. from_chars rejects signs and spaces, and reports an
// error on overflow, so such input yields false.
bool parse_u64(std::string_view s, uint64_t& v) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Offset and byte count of one satisfiable range. parse_ranges only produces ranges with length of
// at least 1 that end inside the file.
struct ByteRange {
    uint64_t start, length;
};
enum class RangeResult { Ok, Invalid, NoOverlap };

// Example with size 1000: "bytes=-200" gives {800,200}, "bytes=500-" gives {500,500},
// "bytes=900-1500" is clipped to {900,100}, and "bytes=1000-" only marks no_overlap. One malformed
// item makes the whole header Invalid, even next to valid ones.
RangeResult parse_ranges(std::string_view h, uint64_t size, std::vector<ByteRange>& out) {
    constexpr std::string_view unit = "bytes=";
    // The unit must be exactly lowercase "bytes=".
    if (h.substr(0, unit.size()) != unit) return RangeResult::Invalid;
    h.remove_prefix(unit.size());
    bool no_overlap = false;
    for (size_t pos = 0;;) {
        size_t comma = h.find(',', pos);
        std::string_view item = trim(h.substr(pos, comma == std::string_view::npos ? h.npos : comma - pos));
        // Empty items, such as those from ",," or a trailing comma, are skipped.
        if (!item.empty()) {
            size_t dash = item.find('-');
            if (dash == std::string_view::npos) return RangeResult::Invalid;
            std::string_view a = trim(item.substr(0, dash)), b = trim(item.substr(dash + 1));
            uint64_t x, y;
            if (a.empty()) {  // suffix: the last y bytes
                if (!parse_u64(b, y)) return RangeResult::Invalid;
                if (y == 0 || size == 0) {
                    no_overlap = true;
                } else {
                    y = std::min(y, size);
                    out.push_back({size - y, y});
                }
            } else {
                if (!parse_u64(a, x)) return RangeResult::Invalid;
                if (!b.empty() && (!parse_u64(b, y) || y < x)) return RangeResult::Invalid;
                if (x >= size) {
                    no_overlap = true;
                } else {
                    uint64_t last = b.empty() ? size - 1 : std::min(y, size - 1);
                    out.push_back({x, last - x + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    // If every item was well formed but none was satisfiable, the result is NoOverlap. A header
    // with no items at all ("bytes=") is Invalid.
    if (out.empty()) return no_overlap ? RangeResult::NoOverlap : RangeResult::Invalid;
    return RangeResult::Ok;
}

void text_reply(Response& res, int status, std::string body) {
    res.status = status;
    // Dropping the file makes the plain body the reply, even after set_content chose a file.
    res.file.reset();
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.body = std::move(body);
}

void local_redirect(const Request& req, Response& res, std::string location) {
    // The query string is carried over. Location stays relative, so the client resolves it against
    // the request URL.
    if (!req.query.empty()) location += "?" + req.query;
    res.status = 301;
    res.file.reset();
    res.body.clear();
    res.set_header("Location", std::move(location));
}

// True when the reply is settled by If-Modified-Since (304).
bool not_modified(const Request& req, Response& res, std::time_t mtime) {
    // Last-Modified is set before the method check, so 200 and 206 replies carry it too.
    if (mtime <= 0) return false;
    res.set_header("Last-Modified", detail::http_date(mtime));
    if (req.method != "GET" && req.method != "HEAD") return false;
    std::string_view ims = req.header("If-Modified-Since");
    if (ims.empty()) return false;
    auto t = detail::parse_http_date(trim(ims));
    // An unparseable date is ignored. The reply is 304 only when the file is not newer than the
    // client's date; seconds are compared.
    if (!t || mtime > *t) return false;
    res.status = 304;
    res.body.clear();
    res.file.reset();
    return true;
}

void set_content(const Request& req, Response& res, const fs::path& p, uint64_t off, uint64_t len) {
    // A HEAD reply, or one larger than the limit, hands over path, offset and length instead of
    // reading the bytes here.
    if (len > kInMemoryLimit || req.method == "HEAD") {
        res.file = p;
        res.file_offset = off;
        res.file_length = len;
        res.body.clear();
    } else {
        res.file.reset();
        res.body = read_slice(p, off, len);
    }
}

void serve_file(const fs::path& p, std::string_view name, const struct stat& st, const Request& req, Response& res) {
    const uint64_t size = uint64_t(st.st_size);
    const std::time_t mtime = st.st_mtim.tv_sec;
    // Set before the 304 check, so a 304 also carries no-cache.
    res.set_header("Cache-Control", "no-cache");
    if (not_modified(req, res, mtime)) return;
    res.set_header("Accept-Ranges", "bytes");

    std::string_view range = req.header("Range");
    if (!range.empty()) {
        // A range asked against an older copy of the file is answered with the whole file.
        std::string_view if_range = trim(req.header("If-Range"));
        if (!if_range.empty()) {
            auto t = detail::parse_http_date(if_range);
            // The If-Range date must equal the file's mtime to the second. A value that does not
            // parse as a date, such as an entity tag, also drops the range.
            if (!t || *t != mtime) range = {};
        }
    }
    if (!range.empty()) {
        std::vector<ByteRange> ranges;
        switch (parse_ranges(trim(range), size, ranges)) {
            case RangeResult::NoOverlap:
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                text_reply(res, 416, "invalid range: failed to overlap\n");
                return;
            case RangeResult::Invalid:
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                text_reply(res, 416, "invalid range\n");
                return;
            case RangeResult::Ok:
                break;
        }
        // Several ranges are answered with the whole file, which every client accepts.
        if (ranges.size() == 1) {
            const ByteRange& r = ranges.front();
            res.status = 206;
            res.set_header("Content-Type", content_type(p, name, size));
            // The end is inclusive. {800,200} of 1000 bytes gives "bytes 800-999/1000".
            res.set_header("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                                std::to_string(r.start + r.length - 1) + "/" + std::to_string(size));
            set_content(req, res, p, r.start, r.length);
            return;
        }
    }
    res.status = 200;
    res.set_header("Content-Type", content_type(p, name, size));
    set_content(req, res, p, 0, size);
}

void serve_listing(const fs::path& p, const struct stat& st, const Request& req, Response& res) {
    res.set_header("Cache-Control", "no-cache");
    // The directory's own mtime decides 304 for the listing.
    if (not_modified(req, res, st.st_mtim.tv_sec)) return;
    std::vector<std::string> names;
    std::error_code ec;
    // An error from opening or advancing the iterator ends the loop and leads to the 500 below.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (is_temporary_name(n)) continue;
        std::error_code dec;
        // is_directory follows symlinks, so a link to a directory gets a slash. If its type cannot
        // be read, the entry is listed without one.
        if (it->is_directory(dec)) n += '/';
        names.push_back(std::move(n));
    }
    if (ec) {
        text_reply(res, 500, "Error reading directory\n");
        return;
    }
    // Sorting is by bytes, so uppercase names come before lowercase ones.
    std::sort(names.begin(), names.end());
    std::string body = "<pre>\n";
    for (const auto& n : names) {
        std::string href = detail::encode_path(n);
        // A colon in the first segment would make the link read as a URL scheme.
        if (n.find(':') != std::string::npos) href = "./" + href;
        // The name is percent-encoded for the URL first, then HTML-escaped for the attribute.
        body += "<a href=\"" + detail::html_escape(href) + "\">" + detail::html_escape(n) + "</a>\n";
    }
    body += "</pre>\n";
    res.status = 200;
    res.file.reset();
    res.set_header("Content-Type", "text/html; charset=utf-8");
    res.body = std::move(body);
}

// Compares whole path components, so "/srv/www" does not contain "/srv/wwwx" as a string prefix
// test would. The root itself counts as inside.
bool inside(const fs::path& root, const fs::path& p) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

}  // namespace

void serve_static(const fs::path& dir, std::string_view rel, const Request& req, Response& res) {
    // rel must be relative to dir. An embedded NUL or a leading slash gives 404.
    if (rel.find('\0') != std::string_view::npos || (!rel.empty() && rel.front() == '/')) return detail::not_found(res);

    fs::path sub;
    std::string_view last;  // last named segment, for the relative redirects
    // The condition i <= rel.size() also visits the empty segment after a trailing slash. Empty
    // and "." segments are dropped. ".." is refused rather than resolved.
    for (size_t i = 0; i <= rel.size();) {
        size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        std::string_view seg = rel.substr(i, j - i);
        i = j + 1;
        if (seg == ".." || is_temporary_name(seg)) return detail::not_found(res);
        if (seg.empty() || seg == ".") continue;
        sub /= std::string(seg);
        last = seg;
    }
    // An empty rel counts as a directory request, just like a trailing slash.
    const bool slash = rel.empty() || rel.back() == '/';

    // "dir/index.html" is only ever served as "dir/".
    if (last == "index.html" && !slash) return local_redirect(req, res, "./");

    std::error_code ec;
    // canonical resolves symlinks in dir itself and fails if dir does not exist.
    fs::path root = fs::canonical(dir, ec);
    if (ec) return detail::not_found(res);
    // weakly_canonical accepts a missing tail. Such a target then fails the stat below. A symlink
    // pointing out of root fails inside().
    fs::path target = fs::weakly_canonical(root / sub, ec);
    if (ec || !inside(root, target)) return detail::not_found(res);

    struct stat st {};
    // stat follows symlinks, so the type checks see the final target.
    if (::stat(target.c_str(), &st) != 0) return detail::not_found(res);

    if (S_ISDIR(st.st_mode)) {
        if (!slash) {
            // For a request "a/b", the relative "b/" resolves to "a/b/". A leading "./" keeps a
            // colon in the name from reading as a URL scheme.
            std::string loc = detail::encode_path(last) + "/";
            if (last.find(':') != std::string_view::npos) loc = "./" + loc;
            return local_redirect(req, res, std::move(loc));
        }
        fs::path index = target / "index.html";
        struct stat ist {};
        // index.html is checked against root on its own, because it may be a symlink out of the
        // directory.
        if (::stat(index.c_str(), &ist) == 0 && S_ISREG(ist.st_mode) && inside(root, fs::weakly_canonical(index, ec)) &&
            !ec)
            return serve_file(index, "index.html", ist, req, res);
        return serve_listing(target, st, req, res);
    }
    if (!S_ISREG(st.st_mode)) return detail::not_found(res);
    if (slash)
        return last.empty() ? detail::not_found(res) : local_redirect(req, res, "../" + detail::encode_path(last));
    // The last named segment is the name whose extension selects the content type.
    serve_file(target, last, st, req, res);
}

}  // namespace tark::http
