/*
 * Pins the process zone to Asia/Shanghai through TZ and tzset, checks that the zone loaded, and
 * restores the previous TZ afterwards; local_at turns a local time text into a wall time point.
 */
#include "support/zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "tasks/task_rules.h"

namespace tark::test {

namespace {

void restore(const std::optional<std::string>& tz) {
    if (tz)
        setenv("TZ", tz->c_str(), 1);
    else
        unsetenv("TZ");
    // tzset makes the C library reread TZ; setenv alone would not.
    tzset();
}

}  // namespace

ShanghaiZone::ShanghaiZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // The epoch is 08:00 in Shanghai; anything else means the zone was not found.
    std::time_t epoch = 0;
    std::tm tm{};
    localtime_r(&epoch, &tm);
    if (tm.tm_hour != 8) {
        // The destructor does not run when the constructor throws, so TZ is restored here.
        restore(saved_);
        throw std::runtime_error("time zone Asia/Shanghai not found: install tzdata (scripts/setup.sh)");
    }
}

ShanghaiZone::~ShanghaiZone() { restore(saved_); }

Clock::wall_time local_at(const char* local) {
    auto i = tasks::parse_local_time(local);
    EXPECT_TRUE(i) << local;
    // ns counts nanoseconds since the epoch; a failed parse uses 0.
    return Clock::wall_time(std::chrono::duration_cast<Clock::wall_time::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(i ? i->ns : 0))));
}

}  // namespace tark::test
