#pragma once
// Helpers shared by the files of this folder; not part of the layer's interface.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace tark::http::detail {

bool iequals(std::string_view a, std::string_view b);

// Path component encoding for Location headers and listing links: everything but unreserved
// characters and the path-safe sub-delimiters becomes %XX.
std::string encode_path(std::string_view s);
std::string html_escape(std::string_view s);
// percent_decode() into an existing string, reusing its storage.
void percent_decode_into(std::string_view s, std::string& out);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::time_t t);
// Accepts IMF-fixdate, RFC 850 and asctime forms, as clients still send all three.
std::optional<std::time_t> parse_http_date(std::string_view s);

// A classic mux's path cleaning: "." and ".." resolved, "//" collapsed, a trailing "/" kept.
std::string clean_path(std::string_view p);

void not_found(Response& res);
void redirect(const Request& req, Response& res, std::string_view location_path);

}  // namespace tark::http::detail
