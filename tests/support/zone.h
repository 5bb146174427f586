#pragma once
// Local times are read in Asia/Shanghai whatever the machine's zone: construct before the server
// (or the code under test) reads the clock, and the zone the process had comes back at the end.
#include <optional>
#include <string>

#include "platform/clock.h"

namespace tark::test {

class ShanghaiZone {
public:
    // Throws when the zone database lacks Asia/Shanghai: the C library would quietly fall back
    // to UTC and every local-time check would test the wrong thing.
    ShanghaiZone();
    ~ShanghaiZone();
    ShanghaiZone(const ShanghaiZone&) = delete;
    ShanghaiZone& operator=(const ShanghaiZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// A local time text "YYYY-MM-DD hh:mm:ss" as a wall time point (a text that does not read as one
// fails the test and gives the epoch).
Clock::wall_time local_at(const char* local);

}  // namespace tark::test
