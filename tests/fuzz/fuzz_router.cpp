// libFuzzer target for route matching: the matched pattern is the path itself or the longest
// registered prefix of it, and resolve() answers every path that matches nothing with a redirect
// to its clean form, a redirect to its prefix, or 404.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/http/http.h"

using namespace tark::http;

using tark::fuzz::require;

namespace {

const char* const kPatterns[] = {"/test",       "/ptark/login", "/ptark/gettark", "/file/", "/upload/",
                                 "/file/deep/", "/a/b"};

const Router& router() {
    static Router* r = [] {
        auto* r = new Router;
        for (const char* p : kPatterns) r->add(p, [](const Request&, Response& res) { res.body = "ok"; });
        return r;
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    auto m = router().match(path);
    if (m) {
        const std::string& p = m->pattern;
        const bool prefix = p.back() == '/';
        require(prefix ? path.compare(0, p.size(), p) == 0 : path == p);
        // No longer registered prefix would have matched.
        for (std::string_view q : kPatterns)
            if (q.back() == '/' && q.size() > p.size() && path.compare(0, q.size(), q) == 0) require(false);
    }
    Request req;
    req.method = "GET";
    req.target = path;
    req.path = path;
    Response res;
    auto r = router().resolve(req, res);
    require(r == m || (!m && !r));
    if (!r) require(res.status == 301 || res.status == 404);
    if (res.status == 301) {
        bool has_location = false;
        for (const auto& [k, v] : res.headers)
            if (k == "Location") has_location = !v.empty() && v.find_first_of("\r\n") == std::string::npos;
        require(has_location);
    }
    return 0;
}
