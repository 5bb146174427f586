#pragma once
// The server's lines about the requests it answers or drops for itself. Each kind is held to a few
// lines a second, so that a flood (a client repeating a failing request in a loop, a full lane
// under load) neither fills the log nor costs the time it would take to write; the lines held back
// are counted, and their number is told once that kind's second is over. Not part of the layer's
// interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/http.h"

namespace tark::http::detail {

enum class Fault : uint8_t {
    HandlerFailed,  // 500: the handler threw
    LaneFull,       // 503: no room in the worker lane's queue
    BodyBudget,     // 503: the body would pass the memory held for request bodies
    TooLarge,       // 413: a body over its route's limit
    BadRequest,     // 400, 431, 501: a request that cannot be read, or read only one way
    RequestLost,    // the connection ended or timed out in the middle of a request
    ReplyLost,      // a reply not sent whole
    ServerThread,   // an I/O thread's exception, an accept that failed
};
inline constexpr size_t kFaultKinds = 8;

class FaultLog {
public:
    static constexpr int kLinesPerWindow = 5;
    static constexpr int64_t kWindowMs = 1000;

    explicit FaultLog(LogFn sink) : sink_(std::move(sink)) {}

    // Writes the line `make()` answers, unless `kind` has had its lines in the present window;
    // `make` is then not called, and the line is counted. `now_ms` is a monotonic reading.
    template <class Make>
    void write(Fault kind, int64_t now_ms, Make&& make) {
        if (!sink_) return;
        std::lock_guard lk(mu_);
        Kind& k = kinds_[size_t(kind)];
        roll(kind, now_ms);
        if (k.lines >= kLinesPerWindow) {
            ++k.held;
            return;
        }
        if (k.lines++ == 0) k.start = now_ms;
        sink_(level(kind), make());
    }

    // Tells the lines held back in windows that are over; the server calls it about once a second,
    // so a count is told soon after a flood ends, not only when its kind comes again.
    void flush(int64_t now_ms);

    static LogLevel level(Fault kind);
    // "handler failures (500)": what the count of held lines of `kind` is told as.
    static std::string_view name(Fault kind);

private:
    struct Kind {
        int64_t start = 0;  // of the present window, when it has had a line
        int lines = 0;      // written in it
        uint64_t held = 0;  // not written in it
    };
    // Under mu_: ends the window of `kind` when it is over, telling what it held back.
    void roll(Fault kind, int64_t now_ms);

    const LogFn sink_;
    std::mutex mu_;
    std::array<Kind, kFaultKinds> kinds_{};
};

}  // namespace tark::http::detail
