#pragma once
// Every rule that depends on "now" reads it through a Clock, so tests can move time instead of
// sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tark {

class Clock {
public:
    using wall_time = std::chrono::system_clock::time_point;
    using mono_time = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual wall_time now() const = 0;     // wall time, shown and stored as local time
    virtual mono_time steady() const = 0;  // monotonic reading, for spans that must ignore clock changes
};

class SystemClock final : public Clock {
public:
    wall_time now() const override { return std::chrono::system_clock::now(); }
    mono_time steady() const override { return std::chrono::steady_clock::now(); }
};

// The real clock, for what reads time when it is given no clock of its own.
const Clock& system_clock();

// A clock that only moves when told to. Wall and monotonic readings advance together.
class TestClock final : public Clock {
public:
    explicit TestClock(wall_time start = std::chrono::system_clock::now());
    wall_time now() const override;
    mono_time steady() const override;
    void advance(std::chrono::nanoseconds d);
    // Moves the wall clock only, as an administrator changing the system time would.
    void set_wall(wall_time t);

private:
    mutable std::mutex mu_;
    wall_time wall_;
    mono_time mono_;
};

// Local-time text of a wall time point with a strftime format ("%Y-%m-%d %H:%M:%S").
std::string format_local(Clock::wall_time t, const char* fmt);
// "YYYY-MM-DD hh:mm:ss" in local time: the form of begin lines and stored moments.
std::string local_datetime(Clock::wall_time t);
// Nanoseconds since 1970-01-01 00:00:00 UTC.
int64_t unix_nanos(Clock::wall_time t);
int64_t unix_seconds(Clock::wall_time t);
// Whole milliseconds between two monotonic readings (fraction dropped).
int64_t elapsed_ms(Clock::mono_time from, Clock::mono_time to);

}  // namespace tark
