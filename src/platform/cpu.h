#pragma once
// How many processors this process may run on: the affinity mask (taskset, a container's CPU
// set) where there is one, else what the machine has.
#include <sched.h>

#include <thread>

namespace tark {

inline unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace tark
