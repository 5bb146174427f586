#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/http/http.h"
#include "platform/queue.h"
#include "platform/thread_policy.h"
#include "support/eventually.h"

using namespace tark::http;
using tark::test::eventually;

namespace {

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
        return {};
    }
    bool has(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return true;
        return false;
    }
};

// A blocking HTTP/1.1 client over one connection, just enough to see what the server sends.
class Client {
public:
    // A small `rcvbuf` makes a client that does not read stall the server's writes soon.
    explicit Client(uint16_t port, int rcvbuf = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A guard, not a rule: a reply that never comes fails the test instead of hanging it.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }

    // False when the connection failed before all of `s` was sent.
    bool send(std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(size_t(n));
        }
        return true;
    }

    // Sends nothing more; the server sees the end of the stream.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }

    // Reads one reply; status 0 when the connection closed before a full header.
    Reply read(bool head = false) {
        Reply r;
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return r;
        std::string head_text = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        size_t eol = head_text.find("\r\n");
        r.status = std::atoi(head_text.substr(9, 3).c_str());
        while (eol != std::string::npos) {
            size_t next = head_text.find("\r\n", eol + 2);
            std::string line =
                head_text.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
            size_t colon = line.find(':');
            r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            eol = next;
        }
        size_t len = head ? 0 : size_t(std::atoll(r.header("Content-Length").c_str()));
        while (buf_.size() < len)
            if (!fill()) break;
        r.body = buf_.substr(0, len);
        buf_.erase(0, std::min(len, buf_.size()));
        return r;
    }

    Reply roundtrip(std::string_view request, bool head = false) {
        send(request);
        return read(head);
    }

    // Whether something the server sent is waiting to be read, or comes within `within`.
    bool readable(std::chrono::milliseconds within) {
        pollfd p{fd_, POLLIN, 0};
        return !buf_.empty() || ::poll(&p, 1, int(within.count())) == 1;
    }

    // True when the server has closed the connection (after anything still buffered).
    bool closed() {
        char c;
        return buf_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }

    // Waits up to `within` for the server to end the connection, keeping what it sends meanwhile.
    bool wait_closed(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<int64_t>(left.count(), 0))) <= 0) return false;
            char tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n <= 0) return n == 0 || errno != EAGAIN;
            buf_.append(tmp, size_t(n));
        }
    }

    // Waits up to `within` for the connection to be reset, without reading from it.
    bool wait_reset(std::chrono::milliseconds within) {
        pollfd p{fd_, 0, 0};  // only the error and hang-up conditions
        return ::poll(&p, 1, int(within.count())) == 1 && (p.revents & (POLLERR | POLLHUP));
    }

    // Sends `bytes` one at a time until all are sent or the server has ended the connection,
    // calling `between` after each and giving the server `gap` to take it in.
    void trickle(std::string_view bytes, std::chrono::milliseconds gap, const std::function<void()>& between) {
        for (char c : bytes) {
            if (::send(fd_, &c, 1, MSG_NOSIGNAL) != 1 || wait_closed(gap)) return;
            between();
        }
    }

private:
    bool fill() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

// The lines the server logs, kept for the test to look at.
struct Logged {
    std::mutex mu;
    std::vector<std::pair<LogLevel, std::string>> lines;

    LogFn fn() {
        return [this](LogLevel level, std::string_view line) {
            std::lock_guard lk(mu);
            lines.emplace_back(level, std::string(line));
        };
    }
    // The lines holding `part`.
    std::vector<std::string> with(std::string_view part) {
        std::lock_guard lk(mu);
        std::vector<std::string> out;
        for (const auto& [level, line] : lines)
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }
    size_t size() {
        std::lock_guard lk(mu);
        return lines.size();
    }
    std::string last() {
        std::lock_guard lk(mu);
        return lines.empty() ? std::string() : lines.back().second;
    }
    std::string all() {
        std::lock_guard lk(mu);
        std::string out;
        for (const auto& [level, line] : lines) out += line + "\n";
        return out;
    }
};

std::string get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// Handlers that run until the test lets their name (the query) go. Each notes the name of the
// worker thread it runs on, and what had finished when it started.
struct Holds {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> running, released, finished;
    std::map<std::string, std::string> lane;
    std::map<std::string, std::set<std::string>> finished_before;

    Handler handler() {
        return [this](const Request& req, Response& res) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock lk(mu);
            lane[req.query] = name;
            finished_before[req.query] = finished;
            running.insert(req.query);
            cv.notify_all();
            cv.wait(lk, [&] { return released.count(req.query) > 0; });
            finished.insert(req.query);
            res.body = "done";
        };
    }
    bool started(const std::string& name) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return running.count(name) > 0; });  // guard, not a rule
    }
    bool is_running(const std::string& name) {
        std::lock_guard lk(mu);
        return running.count(name) > 0;
    }
    bool has_finished(const std::string& name) {
        std::lock_guard lk(mu);
        return finished.count(name) > 0;
    }
    void release(const std::string& name) {
        std::lock_guard lk(mu);
        released.insert(name);
        cv.notify_all();
    }
};

struct ServerTest : ::testing::Test {
    void SetUp() override {
        router.add(
            "/test",
            [](const Request&, Response& res) {
                res.set_header("Access-Control-Allow-Origin", "*");
                res.set_header("Content-Type", "application/json");
                res.body = "3";
            },
            Exec::Inline);
        router.add("/echo", [](const Request& req, Response& res) {
            res.body =
                req.method + " " + req.path + " " + req.query + " " + std::string(req.header("x-a")) + " " + req.body;
        });
        router.add("/where", [this](const Request&, Response& res) {
            worker_thread = std::this_thread::get_id();
            res.body = "w";
        });
        router.add(
            "/here",
            [this](const Request&, Response& res) {
                inline_thread = std::this_thread::get_id();
                res.body = "i";
            },
            Exec::Inline);
        router.add("/throw", [](const Request&, Response& res) {
            res.body = "partial";
            throw std::runtime_error("boom");
        });
        router.add(
            "/throw_inline", [](const Request&, Response&) { throw 1; }, Exec::Inline);
        router.add(
            "/plain", [](const Request&, Response& res) { res.body = "no type"; }, Exec::Inline);
    }

    uint16_t start(Server& s) {
        uint16_t port = 0;
        EXPECT_FALSE(s.listen(
            "127.0.0.1", 0, [](const std::error_code&) {}, &port));
        EXPECT_NE(port, 0);
        return port;
    }

    Router router;
    std::thread::id worker_thread, inline_thread;
};

TEST_F(ServerTest, OneTableOnTwoListenersWithKeepAlive) {
    Server server(router);
    uint16_t p1 = start(server), p2 = start(server);
    ASSERT_NE(p1, p2);
    for (uint16_t port : {p1, p2}) {
        Client c(port);
        ASSERT_TRUE(c.connected());
        Reply a = c.roundtrip(get("/test"));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "3");
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        // Same connection, a second request with a body.
        Reply b = c.roundtrip("POST /echo?q=1 HTTP/1.1\r\nHost: t\r\nX-A: hdr\r\nContent-Length: 4\r\n\r\nbody");
        EXPECT_EQ(b.status, 200);
        EXPECT_EQ(b.body, "POST /echo q=1 hdr body");
        Reply c3 = c.roundtrip(get("/e%63ho"));  // the route is found on the decoded path
        EXPECT_EQ(c3.body, "GET /echo   ");
    }
}

TEST_F(ServerTest, RepliesCarryOnlyWhatTheHandlerSet) {
    Server server(router);
    Client c(start(server));
    Reply r = c.roundtrip(get("/plain"));
    EXPECT_EQ(r.body, "no type");
    EXPECT_FALSE(r.has("Content-Type"));
    EXPECT_EQ(r.header("Content-Length"), "7");

    Reply nf = c.roundtrip(get("/ptark/login/"));
    EXPECT_EQ(nf.status, 404);
    EXPECT_EQ(nf.body, "404 page not found\n");

    Reply head = c.roundtrip("HEAD /plain HTTP/1.1\r\nHost: t\r\n\r\n", true);
    EXPECT_EQ(head.header("Content-Length"), "7");
    Reply after = c.roundtrip(get("/test"));  // nothing of a HEAD body was sent before it
    EXPECT_EQ(after.body, "3");
}

TEST_F(ServerTest, WorkerAndInlineHandlersRunOnDifferentThreads) {
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 2});
    Client c(start(server));
    EXPECT_EQ(c.roundtrip(get("/where")).body, "w");
    EXPECT_EQ(c.roundtrip(get("/here")).body, "i");
    EXPECT_NE(worker_thread, std::thread::id{});
    EXPECT_NE(inline_thread, std::thread::id{});
    EXPECT_NE(worker_thread, inline_thread);
}

TEST_F(ServerTest, AHandlerExceptionGives500IsLoggedOnceAndServingGoesOn) {
    Logged logged;
    Server server(router, ServerOptions{.log = logged.fn()});
    Client c(start(server));
    struct Case {
        const char* target;
        const char* line;
    } cases[] = {
        {"/throw?opuser_uuid=secret-session", "http: 500 for /throw: the handler failed: boom"},
        {"/throw_inline", "http: 500 for /throw_inline: the handler failed: an exception that is not a std::exception"},
    };
    for (const Case& k : cases) {
        Reply r = c.roundtrip(get(k.target));
        EXPECT_EQ(r.status, 500) << k.target;
        EXPECT_EQ(r.body, "") << k.target;
        EXPECT_EQ(logged.with(k.line).size(), 1u) << logged.all();
        EXPECT_EQ(c.roundtrip(get("/test")).body, "3") << k.target;
    }
    // Requests answered as their handlers wish say nothing, and no line shows a query.
    ASSERT_EQ(logged.size(), 2u) << logged.all();
    EXPECT_EQ(logged.lines[0].first, LogLevel::Error);
    EXPECT_TRUE(logged.with("secret").empty());
}

TEST_F(ServerTest, OversizedBodiesGet413WithoutBeingRead) {
    router.add(
        "/bulk", [](const Request& req, Response& res) { res.body = std::to_string(req.body.size()); }, Exec::Worker,
        3000);
    Logged logged;
    Server server(router, ServerOptions{.body_limit = 1000, .log = logged.fn()});
    uint16_t port = start(server);
    {
        // A route's own limit stands in for the server's, either way; a query does not hide it.
        Client c(port);
        EXPECT_EQ(
            c.roundtrip("POST /bulk?x=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 2500\r\n\r\n" + std::string(2500, 'k'))
                .body,
            "2500");
        EXPECT_EQ(c.roundtrip("POST /bulk HTTP/1.1\r\nHost: t\r\nContent-Length: 3001\r\n\r\n").status, 413);
        Client d(port);
        EXPECT_EQ(d.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2500\r\n\r\n").status, 413);
    }
    {
        // Only the header is sent: the answer must come without the body.
        Client c(port);
        Reply r = c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n");
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closed());
    }
    {
        Client c(port);
        std::string chunk(600, 'a');
        c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
        c.send("258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n");
        EXPECT_EQ(c.read().status, 413);
    }
    EXPECT_EQ(logged.with("http: 413 for /bulk: a body of 3001 bytes, over its limit of 3000").size(), 1u)
        << logged.all();
    EXPECT_EQ(logged.with("http: 413 for /echo: a body of 100000 bytes, over its limit of 1000").size(), 1u);
    EXPECT_EQ(logged.with("http: 413 for /echo: a body of more than its limit of 1000 bytes").size(), 1u);
    {
        Client c(port);
        std::string body(1000, 'b');
        Reply r = c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "POST /echo   " + body);
    }
    {
        // A client that waits for "100 Continue" gets it only when the body is acceptable.
        Client c(port);
        c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(c.read().status, 100);
        Reply r = c.roundtrip("ok");
        EXPECT_EQ(r.body, "POST /echo   ok");
        EXPECT_EQ(c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n")
                      .status,
                  413);
    }
}

TEST_F(ServerTest, BodiesInMemoryStayWithinTheBudget) {
    Logged logged;
    Server server(router, ServerOptions{.io_threads = 2, .body_budget = 3000, .log = logged.fn()});
    uint16_t port = start(server);
    // A holds 2000 bytes of the budget while its body is still arriving (taken by the time the
    // server asks for the body).
    Client a(port);
    a.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_EQ(a.read().status, 100);
    a.send(std::string(100, 'a'));
    {
        Client b(port);
        Reply r = b.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n");
        EXPECT_EQ(r.status, 503);
        EXPECT_TRUE(b.closed());
    }
    {
        // A body of unknown length is refused once it grows past what is left.
        Client c(port);
        c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
        c.send("5dc\r\n" + std::string(1500, 'c') + "\r\n");
        EXPECT_EQ(c.read().status, 503);
    }
    EXPECT_EQ(
        logged.with("http: 503 for /echo: the request bodies held in memory would pass their budget of 3000 bytes")
            .size(),
        2u)
        << logged.all();
    Reply done = a.roundtrip(std::string(1900, 'a'));
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body.size(), std::string("POST /echo   ").size() + 2000);
    // Answered requests give their share back.
    for (int i = 0; i < 3; ++i) {
        Client d(port);
        EXPECT_EQ(d.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2500\r\n\r\n" + std::string(2500, 'd'))
                      .status,
                  200);
    }
}

TEST_F(ServerTest, FullWorkerQueueGives503) {
    std::promise<void> started, release;
    auto released = release.get_future().share();
    router.add("/block", [&](const Request&, Response& res) {
        started.set_value();
        released.wait();
        res.body = "done";
    });
    Logged logged;
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1, .worker_queue = 1, .log = logged.fn()});
    uint16_t port = start(server);
    Client a(port), b(port), c(port);
    a.send(get("/block"));
    started.get_future().wait();
    b.send(get("/echo"));
    c.send(get("/echo"));
    // One of the two waits in the single slot; the other finds the queue full. Which one is
    // up to arrival order, so the 503 is read first from whichever gets it.
    std::promise<int> first;
    std::thread reader_b([&] {
        int s = b.read().status;
        if (s == 503)
            first.set_value(1);
        else
            EXPECT_EQ(s, 200);
    });
    std::thread reader_c([&] {
        int s = c.read().status;
        if (s == 503)
            first.set_value(2);
        else
            EXPECT_EQ(s, 200);
    });
    auto who = first.get_future();
    ASSERT_EQ(who.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // guard, not a rule
    int got = who.get();
    EXPECT_TRUE(got == 1 || got == 2);
    EXPECT_EQ(logged.with("http: 503 for /echo: the interactive lane's queue is full (1 waiting)").size(), 1u)
        << logged.all();
    release.set_value();
    EXPECT_EQ(a.read().body, "done");
    reader_b.join();
    reader_c.join();
}

TEST_F(ServerTest, WorkerTurnsBoundRunningHandlersAndALeftTurnLetsTheNextStart) {
    // Each handler is named by its query and runs until the test lets that name go.
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> running, released, finished;
    std::set<std::string> finished_when_d_started;
    router.add("/hold", [&](const Request& req, Response& res) {
        if (req.query == "a") leave_worker_turn();
        std::unique_lock lk(mu);
        if (req.query == "d") finished_when_d_started = finished;
        running.insert(req.query);
        cv.notify_all();
        cv.wait(lk, [&] { return released.count(req.query) > 0; });
        finished.insert(req.query);
        res.body = "done";
    });
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 4, .worker_active = 2});
    uint16_t port = start(server);
    auto started = [&](const char* name) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return running.count(name) > 0; });  // guard, not a rule
    };
    auto release = [&](const char* name) {
        std::lock_guard lk(mu);
        released.insert(name);
        cv.notify_all();
    };
    Client a(port), b(port), c(port), d(port);
    a.send(get("/hold?a"));
    ASSERT_TRUE(started("a"));
    // The first gave its turn back, so both turns are free for the next two.
    b.send(get("/hold?b"));
    c.send(get("/hold?c"));
    ASSERT_TRUE(started("b"));
    ASSERT_TRUE(started("c"));
    // Both turns are held: a fourth waits although two workers are free, and starts only once
    // a handler holding a turn has finished.
    d.send(get("/hold?d"));
    {
        // The one I/O thread has taken up d's request once it has answered two later ones in
        // turn, so d would have started by now if a free worker could start it.
        Client e(port);
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
    }
    release("b");
    EXPECT_EQ(b.read().body, "done");
    ASSERT_TRUE(started("d"));
    EXPECT_EQ(finished_when_d_started, std::set<std::string>{"b"});
    for (const char* name : {"a", "c", "d"}) release(name);
    for (Client* cl : {&a, &c, &d}) EXPECT_EQ(cl->read().body, "done");
}

TEST_F(ServerTest, BulkRequestsRunInALaneOfTheirOwnBesideTheInteractiveTurns) {
    Holds h;
    router.add("/bulk", h.handler(), Exec::Bulk);
    router.add("/hold", h.handler());
    Server server(
        router,
        ServerOptions{.io_threads = 1, .worker_threads = 2, .worker_active = 1, .bulk_threads = 3, .bulk_active = 2});
    uint16_t port = start(server);
    Client b1(port), b2(port), b3(port), i1(port), i2(port);
    b1.send(get("/bulk?b1"));
    b2.send(get("/bulk?b2"));
    ASSERT_TRUE(h.started("b1"));
    ASSERT_TRUE(h.started("b2"));
    // Both bulk turns are held: a third bulk request waits although a bulk worker is free.
    b3.send(get("/bulk?b3"));
    {
        // The one I/O thread has taken up b3's request once it has answered two later ones.
        Client e(port);
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
    }
    // The interactive turn is not one of them: a request of another user runs at once, and the
    // next after it.
    i1.send(get("/hold?i1"));
    ASSERT_TRUE(h.started("i1"));
    EXPECT_FALSE(h.is_running("b3"));
    h.release("i1");
    EXPECT_EQ(i1.read().body, "done");
    EXPECT_EQ(i2.roundtrip(get("/echo")).status, 200);
    h.release("b1");
    EXPECT_EQ(b1.read().body, "done");
    ASSERT_TRUE(h.started("b3"));
    EXPECT_EQ(h.finished_before["b3"], (std::set<std::string>{"i1", "b1"}));
    for (const char* name : {"b2", "b3"}) h.release(name);
    EXPECT_EQ(b2.read().body, "done");
    EXPECT_EQ(b3.read().body, "done");
    EXPECT_EQ(h.lane["b1"], "tark-bulk");
    EXPECT_EQ(h.lane["b3"], "tark-bulk");
    EXPECT_EQ(h.lane["i1"], "tark-worker");
}

TEST_F(ServerTest, TheLaneOfARequestFollowsItsRouteAndItsBodySize) {
    // The worker's name and lane, and whether it runs below the thread that started the server
    // (the idle class, a higher nice level): neither lane does.
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    auto lane = [nice](const Request&, Response& res) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        res.body = name;
        res.body += tark::current_lane() == tark::Lane::Bulk ? " bulk" : " interactive";
        if (sched_getscheduler(0) != SCHED_OTHER || getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) != nice)
            res.body += " lowered";
    };
    router.add("/interactive", lane, Exec::Worker);
    router.add("/bulk", lane, Exec::Bulk);
    router.add("/sized", lane, Exec::BulkIfLarge);
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1, .bulk_threads = 1, .bulk_body = 16});
    Client c(start(server));
    struct Case {
        const char* path;
        size_t body;
        const char* lane;
    } cases[] = {
        {"/interactive", 1000, "tark-worker interactive"},
        {"/bulk", 0, "tark-bulk bulk"},
        {"/sized", 0, "tark-worker interactive"},
        {"/sized", 16, "tark-worker interactive"},
        {"/sized", 17, "tark-bulk bulk"},
    };
    for (const auto& k : cases) {
        std::string req = "POST " + std::string(k.path) +
                          " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(k.body) + "\r\n\r\n" +
                          std::string(k.body, 'x');
        EXPECT_EQ(c.roundtrip(req).body, k.lane) << k.path << " with " << k.body << " bytes";
    }
}

// Set once a handler has given its turn back to wait for room in a queue.
std::atomic<bool> g_waits_for_room{false};
void leave_turn_to_wait() {
    leave_worker_turn();
    g_waits_for_room = true;
}

TEST_F(ServerTest, AHandlerWaitingOnAFullQueueGivesItsTurnBackAndTakesItAgainAfter) {
    Holds h;
    g_waits_for_room = false;
    tark::BoundedQueue<int> q(1, {leave_turn_to_wait, take_worker_turn_back});
    ASSERT_TRUE(q.try_push(0));
    std::set<std::string> finished_when_pushed;
    router.add("/push", [&](const Request&, Response& res) {
        q.push(1);
        std::lock_guard lk(h.mu);
        finished_when_pushed = h.finished;
        res.body = "pushed";
    });
    router.add("/hold", h.handler());
    // One turn, and a thread beside it to stand in for the one that waits.
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 2, .worker_active = 1});
    uint16_t port = start(server);
    Client a(port), b(port);
    a.send(get("/push"));
    // Only once the push waits is the next request sent: sent at once, the two could be taken
    // in either order.
    ASSERT_TRUE(eventually([] { return g_waits_for_room.load(); }));
    // The waiting handler holds no turn: the next request runs.
    b.send(get("/hold?b"));
    ASSERT_TRUE(h.started("b"));
    // Room again: the waiting handler pushes, and goes on only once it has a turn again.
    ASSERT_TRUE(q.try_pop());
    ASSERT_TRUE(eventually([&] { return q.size() == 1; }));
    h.release("b");
    EXPECT_EQ(b.read().body, "done");
    EXPECT_EQ(a.read().body, "pushed");
    EXPECT_EQ(finished_when_pushed, std::set<std::string>{"b"});
}

TEST_F(ServerTest, StopSendsTheRepliesOfRunningRequestsAndRefusesTheRest) {
    Holds h;
    router.add("/hold", h.handler());
    Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
    uint16_t port = start(server);
    Client idle(port), running(port), waiting(port);
    EXPECT_EQ(idle.roundtrip(get("/test")).body, "3");
    running.send(get("/hold?a"));
    ASSERT_TRUE(h.started("a"));
    waiting.send(get("/echo"));  // the one worker is busy: it waits in the queue
    {
        Client e(port);
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
        EXPECT_EQ(e.roundtrip(get("/test")).body, "3");
    }
    std::thread stopper([&] { server.stop(); });
    // A connection between requests closes, a request that never ran is refused, and no new
    // connection is taken, while the running handler goes on.
    EXPECT_TRUE(idle.wait_closed(std::chrono::seconds(30)));
    Reply refused = waiting.read();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_TRUE(eventually([&] { return !Client(port).connected(); }));
    EXPECT_FALSE(h.has_finished("a"));
    // The running request's reply is sent whole, and then its connection closes.
    h.release("a");
    Reply done = running.read();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "done");
    EXPECT_TRUE(running.wait_closed(std::chrono::seconds(30)));
    stopper.join();
}

TEST_F(ServerTest, BindFailureIsReturnedAndOtherListenersGoOn) {
    Server first(router);
    uint16_t port = start(first);
    Server second(router);
    bool stopped = false;
    std::error_code ec = second.listen("127.0.0.1", port, [&](const std::error_code&) { stopped = true; });
    EXPECT_EQ(ec, std::errc::address_in_use);
    EXPECT_FALSE(stopped);
    Client c(port);
    EXPECT_EQ(c.roundtrip(get("/test")).body, "3");
}

TEST_F(ServerTest, ManyServersStartAndStopCleanly) {
    for (int i = 0; i < 20; ++i) {
        Server s(router, ServerOptions{.io_threads = 2, .worker_threads = 2});
        uint16_t port = start(s);
        Client idle(port);  // an open keep-alive connection must not hold up the shutdown
        Client c(port);
        EXPECT_EQ(c.roundtrip(get("/where")).body, "w");
        if (i % 2) s.stop();
    }
    // A port freed by a stopped server can be bound again at once.
    uint16_t port;
    {
        Server s(router);
        port = start(s);
    }
    Server again(router);
    EXPECT_FALSE(again.listen("127.0.0.1", port, nullptr));
}

TEST_F(ServerTest, StaticFilesStreamRangesAndHead) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tark_server_static_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
    std::ofstream(dir / "big.bin", std::ios::binary).write(big.data(), std::streamsize(big.size()));
    router.add_static("/file/", dir);

    Server server(router);
    Client c(start(server));
    Reply whole = c.roundtrip(get("/file/big.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == big);
    Reply range = c.roundtrip(get("/file/big.bin", "Range: bytes=1000-\r\n"));
    EXPECT_EQ(range.status, 206);
    EXPECT_TRUE(range.body == big.substr(1000));
    Reply head = c.roundtrip("HEAD /file/big.bin HTTP/1.1\r\nHost: t\r\n\r\n", true);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
    Reply redirect = c.roundtrip(get("/file?x=1"));
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), "/file/?x=1");
    EXPECT_EQ(c.roundtrip(get("/file/%2e%2e/x")).header("Location"), "/x");
    fs::remove_all(dir);
}

TEST_F(ServerTest, BodiesThatCouldBeFramedTwoWaysAreRefusedAndTheConnectionCloses) {
    Logged logged;
    tark::TestClock clock;
    Server server(router, ServerOptions{.log = logged.fn()}, clock);
    uint16_t port = start(server);
    // Whatever follows the header must never be answered as a request of its own.
    const std::string smuggled = get("/test");
    struct Case {
        const char* framing;
        int status;
        const char* line;  // what is logged
    } cases[] = {
        {"Transfer-Encoding: xchunked\r\n", 400, "http: 400 for /echo: its Transfer-Encoding does not end in chunked"},
        {"Transfer-Encoding: chunked, identity\r\n", 400,
         "http: 400 for /echo: its Transfer-Encoding does not end in chunked"},
        {"Transfer-Encoding: gzip\r\n", 400, "http: 400 for /echo: its Transfer-Encoding does not end in chunked"},
        {"Transfer-Encoding: \r\n", 400, "http: 400 for /echo: its Transfer-Encoding does not end in chunked"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400,
         "http: 400 for /echo: bad Transfer-Encoding"},
        {"Transfer-Encoding: gzip, chunked\r\n", 501, "http: 501 for /echo: its body is coded other than chunked"},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501,
         "http: 501 for /echo: its body is coded other than chunked"},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", 400, "http: 400 for /echo: bad Transfer-Encoding"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400, "http: 400 for /echo: bad Content-Length"},
        {"Content-Length: 3\r\nTransfer-Encoding: gzip\r\n", 400, "http: 400 for /echo: bad Transfer-Encoding"},
        {"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", 400,
         "http: 400 for /echo: it has both a Content-Length and a Transfer-Encoding"},
        {"Content-Length: 0\r\nContent-Length: 0\r\n", 400,
         "http: 400 for /echo: its Content-Length is not one plain number"},
        {"Content-Length: 0, 0\r\n", 400, "http: 400 for /echo: its Content-Length is not one plain number"},
        {"Content-Length: +0\r\n", 400, "http: 400 for /echo: bad Content-Length"},
        {"Content-Length: 0x0\r\n", 400, "http: 400 for /echo: bad Content-Length"},
        {"Content-Length: -1\r\n", 400, "http: 400 for /echo: bad Content-Length"},
        {"Content-Length: 99999999999999999999999\r\n", 400, "http: 400 for /echo: bad Content-Length"},
    };
    for (const Case& k : cases) {
        Client c(port);
        const size_t before = logged.size();
        Reply r = c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\n" + std::string(k.framing) + "\r\n" + smuggled);
        EXPECT_EQ(r.status, k.status) << k.framing;
        EXPECT_EQ(r.header("Connection"), "close") << k.framing;
        EXPECT_TRUE(c.closed()) << k.framing;
        // Logged with its reason, each case in a second of the log's own.
        EXPECT_EQ(logged.size(), before + 1) << k.framing;
        EXPECT_EQ(logged.last(), k.line) << k.framing;
        clock.advance(std::chrono::seconds(1));
    }
    // Sound framings keep being read, and the next request on the connection is answered.
    Client c(port);
    EXPECT_EQ(
        c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n").body,
        "POST /echo   body");
    EXPECT_EQ(c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nok").body, "POST /echo   ok");
    EXPECT_EQ(c.roundtrip(smuggled).body, "3");
}

TEST_F(ServerTest, DeclaredBodiesTakeTheBudgetOnlyAsTheyArrive) {
    constexpr uint64_t MiB = 1 << 20;
    Server server(router, ServerOptions{.body_budget = 4 * MiB});
    uint16_t port = start(server);
    // Bodies declared at twice the budget in all, with a few bytes of each sent: the server has
    // taken up every header by the time it asks for the body.
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 4; ++i) {
        auto& c = slow.emplace_back(std::make_unique<Client>(port));
        c->send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(2 * MiB) +
                "\r\nExpect: 100-continue\r\n\r\n");
        ASSERT_EQ(c->read().status, 100) << i;
        c->send("0123456789");
    }
    // Meanwhile small requests and a large body sent at once are answered, the large one whole.
    const std::string login = R"({"username":"admin","password":"secret-pw"})";
    for (int i = 0; i < 3; ++i) {
        Client c(port);
        Reply r = c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(login.size()) +
                              "\r\n\r\n" + login);
        EXPECT_EQ(r.body, "POST /echo   " + login);
    }
    Client big(port);
    std::string body(3 * MiB, 'x');
    for (size_t i = 0; i < body.size(); i += 4093) body[i] = char('a' + i % 26);
    Reply r = big.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == "POST /echo   " + body);
    // A slow body that does come in full is answered too.
    slow[0]->send(std::string(2 * MiB - 10, 's'));
    EXPECT_EQ(slow[0]->read().body.size(), std::string("POST /echo   ").size() + 2 * MiB);
}

// The connections' deadlines run on a test clock: a case moves it past a timeout instead of
// waiting for one, and the server looks at them every 10 ms of real time.
constexpr std::chrono::milliseconds kShort{40};
constexpr std::chrono::milliseconds kGuard{30000};  // guard, not a rule
const ServerOptions kQuick{.idle_timeout = kShort,
                           .header_timeout = kShort,
                           .body_timeout = kShort,
                           .send_timeout = kShort,
                           .body_min_rate = 4000};

// Moves the clock on, past every timeout, until `gone` holds. The server may set a deadline only
// after the clock has moved, so the clock moves again as long as it takes.
bool as_time_passes(tark::TestClock& clock, const std::function<bool()>& gone) {
    return eventually(
        [&] {
            clock.advance(2 * kShort);
            return gone();
        },
        kGuard);
}

TEST_F(ServerTest, ClientsThatStallOrTrickleAreLetGo) {
    tark::TestClock clock;
    Server server(router, kQuick, clock);
    uint16_t port = start(server);
    // Trickled a byte a millisecond, a quarter of the minimum rate: were each byte to renew a
    // deadline, the client would be kept.
    const std::string padding(600, 'p');
    // A trickle starts once the server has answered `first`: the header's time then runs from
    // the end of the reply before it, the body's from its "100 Continue".
    const std::string pipelined = get("/test") + "GET /test HTTP/1.1\r\nX-Slow: ";
    const std::string with_continue = "Host: t\r\nExpect: 100-continue\r\n";
    struct Case {
        const char* what;
        std::string sent;     // at once
        int first;            // the status of the reply to wait for before the trickle, or 0
        std::string trickle;  // then one byte at a time, or nothing: the client stalls
    } cases[] = {
        {"idle after a reply", get("/test"), 0, ""},
        {"a header that stops", "GET /test HTTP/1.1\r\nHost:", 0, ""},
        {"a header that never completes", pipelined, 200, padding},
        {"a body that stops", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nabc", 0, ""},
        {"a body below the minimum rate", "POST /echo HTTP/1.1\r\n" + with_continue + "Content-Length: 100000\r\n\r\n",
         100, padding},
        {"a chunked body below the minimum rate",
         "POST /echo HTTP/1.1\r\n" + with_continue + "Transfer-Encoding: chunked\r\n\r\n", 100,
         [] {
             std::string s;
             for (int i = 0; i < 120; ++i) s += "1\r\nz\r\n";
             return s;
         }()},
    };
    for (const Case& k : cases) {
        Client c(port);
        c.send(k.sent);
        if (k.trickle.empty()) {
            EXPECT_TRUE(as_time_passes(clock, [&] { return c.wait_closed(std::chrono::milliseconds(10)); })) << k.what;
        } else {
            EXPECT_EQ(c.read().status, k.first) << k.what;
            // Once the trickle is over the clock stands: only a deadline already passed ends it.
            c.trickle(k.trickle, std::chrono::milliseconds(5), [&] { clock.advance(std::chrono::milliseconds(1)); });
            EXPECT_TRUE(c.wait_closed(kGuard)) << k.what;
        }
    }
    // A client that keeps to the times is served, however long it takes in real time.
    Client c(port);
    EXPECT_EQ(c.roundtrip(get("/test")).body, "3");
    EXPECT_EQ(c.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nok").body, "POST /echo   ok");
}

TEST_F(ServerTest, AClientThatStopsReadingIsLetGo) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tark_server_unread_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string big(16 << 20, 'f');
    std::ofstream(dir / "big.bin", std::ios::binary).write(big.data(), std::streamsize(big.size()));
    router.add_static("/file/", dir);
    router.add("/big", [&](const Request&, Response& res) { res.body = big; });
    tark::TestClock clock;
    Logged logged;
    ServerOptions opts = kQuick;
    opts.log = logged.fn();
    Server server(router, opts, clock);
    uint16_t port = start(server);
    // Replies from a file and from memory; neither client reads a byte of its reply.
    Client from_file(port, 4096), from_memory(port, 4096);
    from_file.send(get("/file/big.bin"));
    from_memory.send(get("/big"));
    EXPECT_TRUE(as_time_passes(clock, [&] { return from_file.wait_reset(std::chrono::milliseconds(10)); }));
    EXPECT_TRUE(as_time_passes(clock, [&] { return from_memory.wait_reset(std::chrono::milliseconds(10)); }));
    Client c(port);
    EXPECT_EQ(c.roundtrip(get("/test")).body, "3");
    // Each reply is logged as not sent whole: the deadline ended it before the sweep's reset.
    for (const char* path : {"/file/big.bin", "/big"})
        EXPECT_TRUE(eventually([&] {
            return logged
                       .with(std::string("http: the reply 200 to ") + path +
                             " was not sent whole: the client stopped taking it in")
                       .size() == 1;
        })) << logged.all();
    fs::remove_all(dir);
}

TEST_F(ServerTest, AtTheConnectionCapTheNextClientWaitsForAConnectionToClose) {
    std::atomic<bool> a_closed{false};
    router.add(
        "/seen", [&](const Request&, Response& res) { res.body = a_closed ? "after" : "before"; }, Exec::Inline);
    Server server(router, ServerOptions{.io_threads = 1, .max_connections = 2});
    uint16_t port = start(server);
    std::optional<Client> a(port);
    Client b(port);
    EXPECT_EQ(a->roundtrip(get("/test")).body, "3");
    EXPECT_EQ(b.roundtrip(get("/test")).body, "3");
    Client c(port);
    ASSERT_TRUE(c.connected());  // by the kernel; the server has not accepted it
    c.send(get("/seen"));
    // The one I/O thread has had its turn at c once it has answered two later requests in turn:
    // without the cap c would have been answered by now.
    EXPECT_EQ(b.roundtrip(get("/test")).body, "3");
    EXPECT_EQ(b.roundtrip(get("/test")).body, "3");
    a_closed = true;
    a.reset();
    EXPECT_EQ(c.read().body, "after");
    EXPECT_EQ(c.roundtrip(get("/test")).body, "3");
}

TEST_F(ServerTest, AFloodOfFailuresIsLoggedAFewLinesASecondAndTheRestCounted) {
    Logged logged;
    tark::TestClock clock;  // the flood falls in one second of the log's, however long it takes
    Server server(router, ServerOptions{.log = logged.fn()}, clock);
    uint16_t port = start(server);
    Client c(port);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(c.roundtrip(get("/throw")).status, 500);
    // Another kind is logged beside the flood.
    Client d(port);
    EXPECT_EQ(d.roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999999\r\n\r\n").status, 413);
    EXPECT_EQ(logged.with("http: 500 for /throw: the handler failed: boom").size(), 5u) << logged.all();
    EXPECT_EQ(logged.with("http: 413 for /echo").size(), 1u) << logged.all();
    // Once the second is over the server tells how many it held back, and logs the kind again.
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(eventually([&] { return logged.with("http: 35 more handler failures (500) not logged").size() == 1; }))
        << logged.all();
    EXPECT_EQ(c.roundtrip(get("/throw")).status, 500);
    EXPECT_EQ(logged.with("http: 500 for /throw: the handler failed: boom").size(), 6u);
}

TEST_F(ServerTest, AnOversizedBodyIsReadAndDroppedSoAClientStillSendingGetsThe413) {
    Logged logged;
    tark::TestClock clock;  // no deadline passes while the body is sent, however long that takes
    Server server(router, ServerOptions{.body_limit = 1000, .log = logged.fn()}, clock);
    uint16_t port = start(server);
    // Far more than the kernel's buffers hold: had the server closed with the body unread, the
    // connection would be reset under the client and the answer lost with it.
    constexpr size_t kBody = 64 << 20;
    const std::string piece(1 << 20, 'x');
    const std::string head = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    // A client that reads while it sends (a browser, curl) has the answer before its body is
    // sent; one that reads only once it has sent its body (nginx) has it after.
    for (bool read_first : {true, false}) {
        Client c(port);
        bool sent = c.send(head + piece);
        Reply r;
        if (read_first) r = c.read();
        for (size_t n = piece.size(); n < kBody && sent; n += piece.size()) sent = c.send(piece);
        EXPECT_TRUE(sent) << read_first;
        if (!read_first) r = c.read();
        EXPECT_EQ(r.status, 413) << read_first;
        EXPECT_EQ(r.body, "413 Request Entity Too Large") << read_first;
        EXPECT_EQ(r.header("Connection"), "close") << read_first;
        c.finish_sending();
        EXPECT_TRUE(c.wait_closed(kGuard)) << read_first;
    }
    EXPECT_EQ(logged.with("http: 413 for /echo: a body of 67108864 bytes, over its limit of 1000").size(), 2u)
        << logged.all();
    Client after(port);
    EXPECT_EQ(after.roundtrip(get("/test")).body, "3");
}

TEST_F(ServerTest, WhatFollowsARefusalIsReadOnlyForAWhile) {
    tark::TestClock clock;
    // One connection at a time: the next client is answered only once the refused one is closed.
    Server server(router, ServerOptions{.body_limit = 1000, .max_connections = 1}, clock);
    uint16_t port = start(server);
    const std::string refused = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n";
    // A client that sends nothing more is let go once it has been quiet for a while; one that goes
    // on sending a little at a time (never quiet for long, a quarter of a second between its
    // bytes) is let go all the same. 100 s of the clock at most.
    for (bool trickle : {false, true}) {
        Client refused_client(port);
        EXPECT_EQ(refused_client.roundtrip(refused).status, 413);
        Client next(port);
        next.send(get("/test"));
        bool answered = false;
        for (int i = 0; i < 400 && !answered; ++i) {
            clock.advance(std::chrono::milliseconds(250));
            if (trickle) refused_client.send("x");
            answered = next.readable(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(answered) << trickle;
        EXPECT_EQ(next.read().body, "3") << trickle;
    }
}

TEST_F(ServerTest, ARequestCutOffByItsConnectionIsLoggedAndAConnectionClosedBetweenRequestsIsNot) {
    Logged logged;
    tark::TestClock clock;
    ServerOptions opts = kQuick;
    // One connection at a time: the next one is taken up only once the one before is closed, and
    // logged if it is to be, so what a case logs is there when the next is answered.
    opts.io_threads = 1;
    opts.max_connections = 1;
    opts.log = logged.fn();
    Server server(router, opts, clock);
    uint16_t port = start(server);
    const std::string cut_body =
        "POST /echo?opuser_uuid=secret HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n0123456789";
    struct Case {
        const char* what;
        std::string sent;
        bool reply;        // the client reads a reply before it ends
        bool time_out;     // the server ends the connection for its deadline; else the client does
        const char* line;  // what is logged, or nothing
    } cases[] = {
        {"a connection never used", "", false, false, nullptr},
        {"a connection never used, timed out", "", false, true, nullptr},
        {"closed after a reply", get("/test"), true, false, nullptr},
        {"idle after a reply, timed out", get("/test"), true, true, nullptr},
        {"a first line cut off", "GET /te", false, false,
         "http: no reply to a request: the connection ended in its header (partial message)"},
        {"a header cut off", "GET /test HTTP/1.1\r\nHo", false, false,
         "http: no reply to /test: the connection ended in its header (partial message)"},
        {"a header that stops", "GET /test HTTP/1.1\r\nHo", false, true,
         "http: no reply to /test: it timed out in its header"},
        {"a body cut off", cut_body, false, false,
         "http: no reply to /echo: the connection ended after 10 of 1000 body bytes (partial message)"},
        {"a chunked body cut off", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         false, false, "http: no reply to /echo: the connection ended after 5 body bytes (partial message)"},
        {"a body that stops", cut_body, false, true,
         "http: no reply to /echo: it timed out after 10 of 1000 body bytes"},
    };
    size_t lines = 0;
    for (const Case& k : cases) {
        {
            Client c(port);
            c.send(k.sent);
            if (k.reply) {
                EXPECT_EQ(c.read().status, 200) << k.what;
            }
            if (k.time_out) {
                EXPECT_TRUE(as_time_passes(clock, [&] { return c.wait_closed(std::chrono::milliseconds(10)); }))
                    << k.what;
            }
        }
        Client next(port);
        EXPECT_EQ(next.roundtrip(get("/test")).body, "3") << k.what;
        if (k.line) {
            EXPECT_EQ(logged.with(k.line).size(), 1u) << k.what << "\n" << logged.all();
            ++lines;
        }
        EXPECT_EQ(logged.size(), lines) << k.what << "\n" << logged.all();
        clock.advance(std::chrono::seconds(1));  // each case in a second of the log's own
    }
    EXPECT_TRUE(logged.with("secret").empty());
}

}  // namespace
