// The route table: exact paths and "/"-terminated prefixes, longest match first, with the
// redirects a classic mux answers for unclean paths and for prefixes named without their "/".
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/http/http.h"
#include "platform/http/internal.h"

namespace tark::http {

namespace {

// True when clean_path() would leave the path as it is; checked without building the clean form
// because every request goes through here.
bool is_clean(std::string_view p) {
    // An empty path or one without a leading "/" is unclean; otherwise each segment between
    // slashes is checked, so "/a//b" and "/a/../b" fail, while "/a/" passes because the loop stops
    // once i reaches the end.
    if (p.empty() || p[0] != '/') return false;
    size_t i = 1;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == "." || seg == "..") return false;
        i = j + 1;
    }
    return true;
}

}  // namespace

// The Route is built before the lock is taken. A pattern without a trailing "/" is exact and
// replaces any earlier route with the same pattern; a prefix with the same pattern is replaced in
// place.
void Router::add(std::string pattern, Handler h, Exec exec, uint64_t body_limit) {
    if (pattern.empty()) throw std::invalid_argument("http: empty route pattern");
    auto route = std::make_shared<const Route>(Route{pattern, std::move(h), exec, body_limit});
    std::unique_lock lk(mu_);
    if (pattern.back() != '/') {
        exact_[std::move(pattern)] = std::move(route);
        return;
    }
    auto same =
        std::find_if(prefixes_.begin(), prefixes_.end(), [&](const auto& r) { return r->pattern == route->pattern; });
    if (same != prefixes_.end()) {
        *same = std::move(route);
        return;
    }
    // Inserting before the first shorter pattern keeps prefixes_ longest first, with equal lengths
    // in the order they were added.
    auto pos = std::find_if(prefixes_.begin(), prefixes_.end(),
                            [&](const auto& r) { return r->pattern.size() < route->pattern.size(); });
    prefixes_.insert(pos, std::move(route));
}

void Router::add_static(std::string prefix, std::filesystem::path dir) {
    // A prefix such as "/static" becomes "/static/" with cut 8, so "/static/a.css" passes "a.css"
    // to serve_static.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const size_t cut = prefix.size();
    add(
        std::move(prefix),
        [dir = std::move(dir), cut](const Request& req, Response& res) {
            leave_worker_turn();  // disk work: the next request need not wait for it
            std::string_view rel = req.path;
            serve_static(dir, rel.substr(std::min(cut, rel.size())), req, res);
        },
        Exec::Worker);
}

std::shared_ptr<const Route> Router::find(std::string_view path, bool& to_prefix) const {
    to_prefix = false;
    std::shared_lock lk(mu_);
    if (auto it = exact_.find(path); it != exact_.end()) return it->second;
    // The path is non-empty here because every caller checks is_clean first. With "/docs/"
    // registered, "/docs" asks for a redirect instead of falling to a shorter prefix such as "/".
    if (path.back() != '/') {
        for (const auto& r : prefixes_) {
            const std::string& p = r->pattern;
            if (p.size() == path.size() + 1 && p.compare(0, path.size(), path) == 0) {
                to_prefix = true;
                return nullptr;
            }
        }
    }
    // The first prefix that matches is the longest, thanks to the order add() keeps.
    for (const auto& r : prefixes_)
        if (path.size() >= r->pattern.size() && path.compare(0, r->pattern.size(), r->pattern) == 0) return r;
    return nullptr;
}

std::shared_ptr<const Route> Router::match(std::string_view path) const {
    // An unclean path gets no route and no redirect.
    if (!is_clean(path)) return nullptr;
    bool to_prefix;
    return find(path, to_prefix);
}

std::shared_ptr<const Route> Router::resolve(const Request& req, Response& res) const {
    std::string_view path = req.path;
    // Each refusal returns null with res already filled in as a redirect or a 404, so the caller
    // only writes res.
    if (!is_clean(path)) {
        detail::redirect(req, res, detail::clean_path(path));
        return nullptr;
    }
    bool to_prefix;
    auto route = find(path, to_prefix);
    if (route) return route;
    if (to_prefix)
        detail::redirect(req, res, std::string(path) + '/');
    else
        detail::not_found(res);
    return nullptr;
}

void Router::dispatch(const Request& req, Response& res) const {
    if (auto route = resolve(req, res)) route->handler(req, res);
}

size_t Router::size() const {
    std::shared_lock lk(mu_);
    // A re-added pattern replaces its route, so it is counted once.
    return exact_.size() + prefixes_.size();
}

}  // namespace tark::http
