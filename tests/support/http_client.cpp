/*
 * A small blocking HTTP/1.1 client over loopback for tests: each call opens a new connection,
 * writes the whole request, reads and closes. raw_exchange and raw_reply_head return raw text.
 * http_request builds a request with Connection: close, reads until the server closes or stays
 * silent, then splits out the status, the headers and the body. Failing to create the socket or
 * connect throws, and so does a reply with no end of head.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tark::test {

namespace {

int connect_local(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    }
    return fd;
}

void write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        // Whatever the server already sent is still read afterwards.
        if (n <= 0) return;  // the server may answer early (413) and close
        off += static_cast<size_t>(n);
    }
}

// Reads until the peer closes, `enough` holds for what arrived, or nothing arrives for timeout_ms.
template <class Enough>
std::string read_until(int fd, int timeout_ms, Enough enough) {
    std::string out;
    char buf[65536];
    // A poll that times out or fails, a close (recv 0) or a receive error ends the loop, and the
    // bytes gathered so far are returned.
    while (!enough(out)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Names compare case-insensitively and the first match wins; a missing header and an empty value
// both give "".
std::string HttpReply::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

std::string raw_exchange(uint16_t port, const std::string& raw, int timeout_ms) {
    int fd = connect_local(port);
    write_all(fd, raw);
    // The predicate never holds, so this reads until the peer closes or stays silent for
    // timeout_ms.
    std::string out = read_until(fd, timeout_ms, [](const std::string&) { return false; });
    ::close(fd);
    return out;
}

std::string raw_reply_head(uint16_t port, const std::string& raw, int timeout_ms) {
    int fd = connect_local(port);
    write_all(fd, raw);
    std::string out = read_until(fd, timeout_ms, [](const std::string& s) { return s.find("\r\n\r\n") != s.npos; });
    ::close(fd);
    // The blank line is cut off; if it never arrived, find gives npos and all that was read is
    // returned.
    return out.substr(0, out.find("\r\n\r\n"));
}

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                       const std::vector<std::string>& headers) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A large body may take minutes to decode on a busy machine: silence alone is no failure.
    std::string raw = raw_exchange(port, req, 300000);

    HttpReply r;
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("no reply from port " + std::to_string(port));
    std::string head = raw.substr(0, head_end);
    size_t pos = head.find("\r\n");
    std::string status_line = head.substr(0, pos);
    // The three characters after the first space give the code: "HTTP/1.1 404 Not Found" gives
    // 404; stoi throws if they are not a number.
    r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    // pos sits on the "\r\n" that ends the previous line, so each line runs from pos+2 to the next
    // "\r\n". Lines without a colon are skipped, leading spaces of a value are dropped and
    // trailing ones are kept.
    while (pos != std::string::npos && pos < head.size()) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = next;
    }
    r.body = raw.substr(head_end + 4);
    // When Content-Length is present, bytes past it are dropped; a value stoul cannot read throws.
    if (auto cl = r.header("Content-Length"); !cl.empty()) r.body.resize(std::min(r.body.size(), std::stoul(cl)));
    return r;
}

}  // namespace tark::test
