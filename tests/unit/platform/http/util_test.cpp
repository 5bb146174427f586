// The request and reply helpers: headers, query values, percent-decoding and plain file names.
#include <gtest/gtest.h>

#include "platform/http/http.h"

using namespace tark::http;

namespace {

// Request::header matches names without regard to case, returns the first match, and gives "" when
// the name is missing. set_header drops every case-insensitive match and leaves a single entry
// holding the new value.
TEST(RequestHelpers, HeaderIsCaseInsensitiveAndFirstWins) {
    Request r;
    r.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
    EXPECT_EQ(r.header("CONTENT-TYPE"), "a");
    EXPECT_EQ(r.header("Accept"), "");
    Response res;
    res.headers = {{"X-A", "1"}, {"x-a", "2"}};
    res.set_header("X-a", "3");
    ASSERT_EQ(res.headers.size(), 1u);
    EXPECT_EQ(res.headers[0].second, "3");
}

TEST(RequestHelpers, QueryValue) {
    Request r;
    // Pairs are split on "&" and empty pairs are skipped. A key without "=" yields "". The first
    // of two duplicate keys wins. "+" becomes a space, a bad escape such as "%zz" is kept
    // literally, and keys are decoded as well as values.
    r.query = "a=1&b=x+y%21&&c&a=2&d%20e=%zz&f=";
    struct Case {
        const char* name;
        std::optional<std::string> want;
    } cases[] = {
        {"a", "1"}, {"b", "x y!"}, {"c", ""}, {"d e", "%zz"}, {"f", ""}, {"g", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(r.query_value(c.name), c.want) << c.name;
}

// "+" turns into a space only in form mode. A "%" not followed by two hex digits is kept as
// written, and hex digits match in either case.
TEST(RequestHelpers, PercentDecode) {
    struct Case {
        const char* in;
        bool form;
        const char* out;
    } cases[] = {
        {"a%20b", false, "a b"}, {"a+b", false, "a+b"}, {"a+b", true, "a b"},      {"%e4%B8%ad", false, "\xe4\xb8\xad"},
        {"%", false, "%"},       {"%4", false, "%4"},   {"%zz%41", false, "%zzA"}, {"100%", false, "100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.form), c.out) << c.in;
}

// Keeps only the last component after either "/" or "\". The name becomes "" for an empty
// component, "." or "..", or any control character including DEL. A name that merely starts with
// dots is kept.
TEST(Multipart, PlainFileName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"dir/a.txt", "a.txt"},
        {"C:\\x\\a.txt", "a.txt"},
        {"x/y\\z", "z"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"a\\.", ""},
        {"dir/", ""},
        {"..a", "..a"},
        // Control characters would break a console line or cut the stored name short.
        {"a\r\nb.txt", ""},
        {"tab\t.txt", ""},
        {"del\x7f", ""},
        {"名字.pdf", "名字.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.in), c.out) << c.in;
    // An embedded NUL also empties the name, so a stored name cannot be cut short by it.
    EXPECT_EQ(plain_file_name(std::string_view("nul\0.txt", 8)), "");
}

}  // namespace
