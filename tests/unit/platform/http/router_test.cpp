/*
 * Tests Router's matching, dispatching, replacing and concurrent use. A pattern ending in "/"
 * matches as a prefix (the longest one wins), and any other pattern matches only exactly. Dispatch
 * answers unclean or slash-less paths with a 301 and unmatched ones with a plain-text 404. Adding
 * an existing pattern replaces it, and adds from several threads may run while another thread
 * matches.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/http/http.h"

using namespace tark::http;

namespace {

// The handler writes its route name into the body, so a reply shows which route ran.
Handler tag(std::string name) {
    return [name](const Request&, Response& res) { res.body = name; };
}

Request make_request(std::string path, std::string query = "", std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    // The target carries "?query" only when there is a query, the way a request line would.
    r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
    return r;
}

struct RouterTest : ::testing::Test {
    void SetUp() override {
        // Of these, the patterns ending in "/" act as prefixes; the rest match only exactly.
        for (const char* p : {"/test", "/ptark/login", "/a/b", "/file/", "/file/sub/", "/a/"}) router.add(p, tag(p));
    }
    Router router;
};

TEST_F(RouterTest, MatchPicksExactThenLongestPrefix) {
    struct Case {
        const char* path;
        const char* pattern;  // nullptr: no route
    } cases[] = {
        {"/test", "/test"},         {"/ptark/login", "/ptark/login"},
        {"/ptark/login/", nullptr},  // an added trailing slash is no route
        {"/ptark/loginx", nullptr}, {"/file/x.txt", "/file/"},
        {"/file/", "/file/"},       {"/file/sub/x", "/file/sub/"},
        {"/file/subx", "/file/"},   {"/file/sub", nullptr},  // redirected by dispatch, not matched
        {"/file", nullptr},         {"/a/b", "/a/b"},        // exact beats the shorter prefix
        {"/a/b/", "/a/"},           {"/a/b/c", "/a/"},
        {"/file/../test", nullptr},  // unclean paths are redirected first
        {"/nothing", nullptr},
    };
    // "/file/subx" falls back to "/file/" because "/file/sub/" needs its slash. "/a/b/" falls back
    // to "/a/" because "/a/b" matches only exactly.
    for (const auto& c : cases) {
        auto r = router.match(c.path);
        if (c.pattern) {
            ASSERT_TRUE(r) << c.path;
            EXPECT_EQ(r->pattern, c.pattern) << c.path;
        } else {
            // The streamed message is built only when the check fails, that is when r holds a
            // route, so reading r->pattern there is guarded.
            EXPECT_FALSE(r) << c.path << " matched " << r->pattern;
        }
    }
}

TEST_F(RouterTest, DispatchRedirectsAnd404s) {
    struct Case {
        const char* path;
        const char* query;
        int status;
        const char* location;  // for 301
        const char* body;      // for 200 and 404
    } cases[] = {
        {"/test", "", 200, nullptr, "/test"},
        {"/file", "x=1&y=%20", 301, "/file/?x=1&y=%20", nullptr},
        {"/file/sub", "", 301, "/file/sub/", nullptr},
        {"/ptark/./login", "", 301, "/ptark/login", nullptr},
        {"/ptark//login", "q", 301, "/ptark/login?q", nullptr},
        {"/a/../test", "", 301, "/test", nullptr},
        {"/file/../x", "", 301, "/x", nullptr},  // "%2e%2e" arrives decoded
        {"/x/..", "", 301, "/", nullptr},
        {"/a b/../c d", "", 301, "/c%20d", nullptr},
        {"/ptark/login/", "", 404, nullptr, "404 page not found\n"},
        {"/nothing", "", 404, nullptr, "404 page not found\n"},
    };
    // A redirect keeps the query as sent, so "/file" gives "/file/?x=1&y=%20". "/a b/../c d"
    // cleans to "/c d", and its space is percent-encoded in the Location.
    for (const auto& c : cases) {
        Response res;
        router.dispatch(make_request(c.path, c.query), res);
        EXPECT_EQ(res.status, c.status) << c.path;
        if (c.location) {
            std::string loc;
            // The last Location header is the one compared.
            for (auto& [k, v] : res.headers)
                if (k == "Location") loc = v;
            EXPECT_EQ(loc, c.location) << c.path;
        }
        if (c.body) {
            EXPECT_EQ(res.body, c.body) << c.path;
        }
        // Every 404 must also carry a plain-text UTF-8 Content-Type.
        if (c.status == 404) {
            ASSERT_FALSE(res.headers.empty());
            bool type = false;
            for (auto& [k, v] : res.headers) type |= k == "Content-Type" && v == "text/plain; charset=utf-8";
            EXPECT_TRUE(type) << c.path;
        }
    }
}

// Re-adding a pattern replaces its handler and execution mode without changing the route count.
TEST_F(RouterTest, AddReplacesAnExistingPattern) {
    size_t n = router.size();
    router.add("/test", tag("new test"), Exec::Inline);
    router.add("/file/", tag("new file"));
    EXPECT_EQ(router.size(), n);
    EXPECT_EQ(router.match("/test")->exec, Exec::Inline);
    Response a, b;
    router.dispatch(make_request("/test"), a);
    router.dispatch(make_request("/file/z"), b);
    EXPECT_EQ(a.body, "new test");
    EXPECT_EQ(b.body, "new file");
}

// Four writers add 200 patterns each, which with "/" makes 801 routes. "/w0/5/x" matches "/" until
// "/w0/5/" is added, so the reader's match never fails.
TEST(Router, WrittenFromSeveralThreadsWhileRead) {
    Router router;
    router.add("/", tag("root"));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                router.add("/w" + std::to_string(t) + "/" + std::to_string(i) + "/", tag("w"));
        });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(router.match("/w0/5/x"));
    });
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_EQ(router.size(), 801u);
    EXPECT_EQ(router.match("/w3/199/x")->pattern, "/w3/199/");
}

}  // namespace
