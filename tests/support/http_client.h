#pragma once
// A small blocking HTTP/1.1 client for the API tests: one request per connection.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tark::test {

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // case-insensitive, "" when absent
};

// Sends `method target` with `body` to 127.0.0.1:port. Extra headers are "Name: value" lines.
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::vector<std::string>& headers = {});
inline HttpReply post(uint16_t port, const std::string& target, const std::string& body = "") {
    return http_request(port, "POST", target, body, {"Content-Type: application/json"});
}
inline HttpReply get(uint16_t port, const std::string& target) { return http_request(port, "GET", target); }

// A raw exchange: writes `raw` and reads until the peer closes (or `timeout_ms`).
std::string raw_exchange(uint16_t port, const std::string& raw, int timeout_ms = 5000);
// Writes `raw` and answers the head of the first reply (status line and headers, without the
// blank line), as soon as it has arrived; "" when none came within timeout_ms.
std::string raw_reply_head(uint16_t port, const std::string& raw, int timeout_ms = 60000);

}  // namespace tark::test
