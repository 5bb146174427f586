/*
 * Checks how serve_static answers requests for files under a temporary directory. It covers
 * content types, byte ranges and conditional dates, directory listings, redirects, refusals and
 * streaming of large files. StaticTest builds a fresh tree for each test, with a served "root"
 * beside files that must stay unreachable and symlinks pointing both in and out. Its get helper
 * calls serve_static directly with the relative path. The last test goes through a Router prefix
 * instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/http/http.h"

using namespace tark::http;
namespace fs = std::filesystem;

namespace {

// Returns the first header whose name matches exactly, or an empty string if there is none. An
// absent header and an empty one therefore compare the same, which is how the 200 range case can
// expect "" for Content-Range.
std::string header(const Response& res, std::string_view name) {
    for (const auto& [k, v] : res.headers)
        if (k == name) return v;
    return {};
}

void write_file(const fs::path& p, std::string_view data) {
    // Parent directories are created first so nested paths such as "sub/inner.txt" can be written
    // in one call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// A served directory "root" beside a "secret" directory that no request may reach.
struct StaticTest : ::testing::Test {
    void SetUp() override {
        // The process id and the test name keep concurrent runs and separate tests out of each
        // other's directories. remove_all clears anything left behind by an earlier run that
        // crashed before TearDown.
        base = fs::temp_directory_path() / ("tark_static_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        root = base / "root";
        write_file(root / "a.txt", "hello world");
        write_file(root / "data.csv", "a,b\n");
        write_file(root / "page.HTML", "<p>");
        // "blob" holds a NUL byte and has no extension, so its type must come from its content and
        // falls back to octet-stream. "notes" also has no extension, but its bytes are valid UTF-8
        // text.
        write_file(root / "blob", std::string("\x01\x02\x00\x03", 4));
        write_file(root / "notes", "plain \xe4\xb8\xad text");
        write_file(root / "sub/inner.txt", "inner");
        write_file(root / "sub/z.txt", "z");
        fs::create_directories(root / "sub/deeper");
        // The characters & < > force the listing to escape this name both in its link and in its
        // visible text.
        write_file(root / "sub/a&<b>.txt", "x");
        write_file(root / "withindex/index.html", "<h1>index</h1>");
        write_file(base / "secret/s.txt", "secret");
        write_file(base / "x", "outside");
        // "out" and "outdir" resolve outside root and must be refused. "in" resolves inside root
        // and must be served.
        fs::create_symlink(base / "secret/s.txt", root / "out");
        fs::create_symlink(base / "secret", root / "outdir");
        fs::create_symlink(root / "a.txt", root / "in");
    }
    void TearDown() override { fs::remove_all(base); }

    // rel goes straight to serve_static; req.path only mirrors what a router would have set for
    // the same request.
    Response get(std::string_view rel, std::vector<std::pair<std::string, std::string>> headers = {},
                 std::string method = "GET") {
        Request req;
        req.method = std::move(method);
        req.path = "/file/" + std::string(rel);
        req.headers = std::move(headers);
        Response res;
        serve_static(root, rel, req, res);
        return res;
    }

    fs::path base, root;
};

// "page.HTML" shows the extension is matched without regard to case. "in" shows a symlink inside
// root is served and typed by its target's name.
TEST_F(StaticTest, ContentTypeFromExtensionElseContent) {
    struct Case {
        const char* rel;
        const char* type;
    } cases[] = {
        {"a.txt", "text/plain; charset=utf-8"},    {"data.csv", "text/csv; charset=utf-8"},
        {"page.HTML", "text/html; charset=utf-8"}, {"notes", "text/plain; charset=utf-8"},
        {"blob", "application/octet-stream"},      {"in", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        Response res = get(c.rel);
        EXPECT_EQ(res.status, 200) << c.rel;
        EXPECT_EQ(header(res, "Content-Type"), c.type) << c.rel;
        EXPECT_EQ(header(res, "Accept-Ranges"), "bytes") << c.rel;
    }
    EXPECT_EQ(get("a.txt").body, "hello world");
}

TEST_F(StaticTest, ByteRanges) {
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        const char* body;
    } cases[] = {
        {"bytes=0-4", 206, "bytes 0-4/11", "hello"},       {"bytes=6-", 206, "bytes 6-10/11", "world"},
        {"bytes=-5", 206, "bytes 6-10/11", "world"},       {"bytes=-50", 206, "bytes 0-10/11", "hello world"},
        {"bytes=3-100", 206, "bytes 3-10/11", "lo world"}, {"bytes=11-", 416, "bytes */11", nullptr},
        {"bytes=-0", 416, "bytes */11", nullptr},          {"bytes=5-2", 416, "bytes */11", nullptr},
        {"bytes=x-2", 416, "bytes */11", nullptr},         {"items=0-1", 416, "bytes */11", nullptr},
        {"bytes=0-1,4-5", 200, "", "hello world"},  // several ranges: the whole file
    };
    for (const auto& c : cases) {
        Response res = get("a.txt", {{"Range", c.range}});
        EXPECT_EQ(res.status, c.status) << c.range;
        EXPECT_EQ(header(res, "Content-Range"), c.content_range) << c.range;
        if (c.body) {
            EXPECT_EQ(res.body, c.body) << c.range;
        }
    }
}

TEST_F(StaticTest, LastModifiedAndIfModifiedSince) {
    struct timespec times[2] = {{784111777, 0}, {784111777, 0}};  // Sun, 06 Nov 1994 08:49:37 GMT
    // The file's time is set to a fixed second so that both Last-Modified and the date comparisons
    // are predictable.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0), 0);
    Response res = get("a.txt");
    EXPECT_EQ(header(res, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

    // All three HTTP date forms are accepted. Any date at or after the file's time gives 304, one
    // second earlier gives 200, and an unparseable date is ignored.
    struct Case {
        const char* ims;
        int status;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 304},  {"Mon, 07 Nov 1994 00:00:00 GMT", 304},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 304}, {"Sun Nov  6 08:49:37 1994", 304},
        {"Sun, 06 Nov 1994 08:49:36 GMT", 200},  {"garbage", 200},
    };
    for (const auto& c : cases) {
        Response r = get("a.txt", {{"If-Modified-Since", c.ims}});
        EXPECT_EQ(r.status, c.status) << c.ims;
        if (c.status == 304) {
            EXPECT_TRUE(r.body.empty());
        }
    }
    // A range for an older copy of the file gets the whole file.
    EXPECT_EQ(get("a.txt", {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}).status, 206);
    // If-Range has to equal the file's date exactly; even a later date drops the range and returns
    // the whole file.
    EXPECT_EQ(get("a.txt", {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 06 Nov 1994 08:49:38 GMT"}}).status, 200);
}

TEST_F(StaticTest, DirectoryListingAndIndex) {
    Response res = get("sub/");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(header(res, "Content-Type"), "text/html; charset=utf-8");
    // Entries are sorted by name, and directories carry a trailing slash. Names are HTML-escaped
    // in the text. In the href, < and > are percent-encoded while & becomes &amp;.
    EXPECT_EQ(res.body,
              "<pre>\n"
              "<a href=\"a&amp;%3Cb%3E.txt\">a&amp;&lt;b&gt;.txt</a>\n"
              "<a href=\"deeper/\">deeper/</a>\n"
              "<a href=\"inner.txt\">inner.txt</a>\n"
              "<a href=\"z.txt\">z.txt</a>\n"
              "</pre>\n");
    EXPECT_NE(get("").body.find("<a href=\"sub/\">sub/</a>"), std::string::npos);

    Response idx = get("withindex/");
    EXPECT_EQ(idx.body, "<h1>index</h1>");
    EXPECT_EQ(header(idx, "Content-Type"), "text/html; charset=utf-8");

    // Location is relative to the requested path. A directory without a slash gains one, using its
    // last component. A file asked for with a slash points back with "../". Asking for index.html
    // directly points to "./".
    struct Case {
        const char* rel;
        const char* location;
    } redirects[] = {
        {"sub", "sub/"}, {"sub/deeper", "deeper/"}, {"a.txt/", "../a.txt"}, {"withindex/index.html", "./"}};
    for (const auto& c : redirects) {
        Response r = get(c.rel);
        EXPECT_EQ(r.status, 301) << c.rel;
        EXPECT_EQ(header(r, "Location"), c.location) << c.rel;
    }
}

// Paths outside root, paths through outward symlinks and paths that do not exist all get the same
// 404 body and no open file.
TEST_F(StaticTest, NeverLeavesTheDirectory) {
    const char* cases[] = {
        "../x",  // also what "%2e%2e/x" decodes to
        "sub/../../x",  "../secret/s.txt", "/etc/passwd",
        "out",           // symlink to a file outside
        "outdir/s.txt",  // through a symlinked directory outside
        "outdir/",      "missing.txt",     "sub/missing/",
    };
    for (const char* rel : cases) {
        Response res = get(rel);
        EXPECT_EQ(res.status, 404) << rel;
        EXPECT_EQ(res.body, "404 page not found\n") << rel;
        EXPECT_FALSE(res.file) << rel;
    }
    // A name containing an embedded NUL byte is refused rather than cut short at the NUL.
    Response nul = get(std::string_view("a.txt\0", 6));
    EXPECT_EQ(nul.status, 404);
}

// A 3 MiB file is handed over as an open file with an offset and length instead of being copied
// into body. An open-ended range is streamed the same way, while a 10-byte range is read into
// body.
TEST_F(StaticTest, BigFilesAreStreamedNotRead) {
    std::string big(3 << 20, 'x');
    write_file(root / "big.bin", big);
    Response whole = get("big.bin");
    EXPECT_EQ(whole.status, 200);
    ASSERT_TRUE(whole.file);
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(whole.file_offset, 0u);
    EXPECT_EQ(whole.file_length, big.size());

    Response slice = get("big.bin", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(slice.status, 206);
    ASSERT_TRUE(slice.file);
    EXPECT_EQ(slice.file_offset, 1000u);
    EXPECT_EQ(slice.file_length, big.size() - 1000);

    Response small_slice = get("big.bin", {{"Range", "bytes=10-19"}});
    EXPECT_FALSE(small_slice.file);
    EXPECT_EQ(small_slice.body, std::string(10, 'x'));
}

// add_static registers the prefix to run on a worker. A request for the prefix without its slash
// is redirected to the slash form, and the query string is kept.
TEST_F(StaticTest, ThroughTheRouterPrefix) {
    Router router;
    router.add_static("/file/", root);
    EXPECT_EQ(router.match("/file/a.txt")->exec, Exec::Worker);
    Request req;
    req.method = "GET";
    req.path = "/file/sub/inner.txt";
    Response res;
    router.dispatch(req, res);
    EXPECT_EQ(res.body, "inner");
    req.path = "/file";
    req.query = "v=1";
    Response redirect;
    router.dispatch(req, redirect);
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(header(redirect, "Location"), "/file/?v=1");
}

}  // namespace
