// libFuzzer target for the request head and path decoding: the input is sent as it is to a real
// server on a loopback port (the same parser, path decoding, route resolution and static files
// as in production), the writing side is closed, and the reply is read to the end. The server
// must answer or close, never crash, and every handler sees a decoded path that starts with "/".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/http/http.h"

using namespace tark::http;
namespace fs = std::filesystem;

using tark::fuzz::require;

namespace {

struct Fixture {
    tark::fuzz::ScratchDir scratch{"request"};
    fs::path dir = scratch.path;
    Router router;
    std::unique_ptr<Server> server;
    uint16_t port = 0;
    Fixture() {
        // As the real server does at start: every connection is a descriptor, on both ends here.
        rlimit rl{};
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        std::ofstream(dir / "a.txt") << "static";
        auto echo = [](const Request& req, Response& res) {
            require(!req.path.empty() && req.path.front() == '/');
            res.body = req.path + "|" + req.query + "|" + std::to_string(req.body.size());
            if (auto v = req.query_value("x")) res.set_header("X-Value", *v);
        };
        router.add("/test", echo, Exec::Inline);
        router.add("/ptark/login", echo, Exec::Worker, 1024);
        router.add_static("/file/", dir);
        ServerOptions o;
        o.io_threads = 1;
        o.worker_threads = 2;
        o.body_limit = 64 * 1024;
        server = std::make_unique<Server>(router, o);
        require(!server->listen("127.0.0.1", 0, nullptr, &port));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t port = fixture().port;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        // Client and server share this process's descriptors, and the server may still be
        // closing the last inputs' connections: the next input waits for another round.
        std::fprintf(stderr, "socket: %s\n", std::strerror(errno));
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Thousands of connections a second can exhaust the machine's ephemeral ports for a
        // moment; that says nothing of the server.
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        ::close(fd);
        return 0;
    }
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer early and close
        off += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The server answers what it read and closes at the end of the input; a connection that
    // stays open past the deadline is a hang.
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 60000);
        if (r < 0 && errno == EINTR) continue;  // libFuzzer's own timer signals
        require(r > 0);
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
    }
    ::close(fd);
    return 0;
}
