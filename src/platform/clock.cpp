/*
 * Supplies the process-wide real clock, a TestClock whose wall and monotonic readings move only
 * through advance() or set_wall(), and helpers that turn a wall time point into local text or Unix
 * counts. TestClock guards both readings with one mutex, so a reader on another thread never sees
 * them half advanced.
 */
#include "platform/clock.h"

#include <ctime>

namespace tark {

const Clock& system_clock() {
    // A function-local static, built once on first call even when several threads call at once,
    // and alive until exit.
    static const SystemClock clock;
    return clock;
}

// The monotonic reading starts at the steady clock's epoch rather than at a real reading.
TestClock::TestClock(wall_time start) : wall_(start), mono_(std::chrono::steady_clock::time_point{}) {}

Clock::wall_time TestClock::now() const {
    std::lock_guard lk(mu_);
    return wall_;
}

Clock::mono_time TestClock::steady() const {
    std::lock_guard lk(mu_);
    return mono_;
}

void TestClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    // Each clock truncates the step to its own tick, so a step finer than that tick may move one
    // reading and not the other.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void TestClock::set_wall(wall_time t) {
    std::lock_guard lk(mu_);
    wall_ = t;
}

std::string format_local(Clock::wall_time t, const char* fmt) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[128];
    // strftime answers 0 when the text would not fit in 128 bytes, and the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string local_datetime(Clock::wall_time t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

int64_t unix_nanos(Clock::wall_time t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t unix_seconds(Clock::wall_time t) {
    // Floor, so a moment before 1970 still falls in the right whole second.
    auto ns = unix_nanos(t);
    int64_t s = ns / 1000000000;
    // Division truncates toward zero: for -1 ns, s is 0 and the remainder -1, so s becomes -1.
    if (ns % 1000000000 < 0) --s;
    return s;
}

int64_t elapsed_ms(Clock::mono_time from, Clock::mono_time to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace tark
