#include "platform/thread_policy.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tark {

namespace {

// A request body above this, once handled, has the allocator give freed memory back to the system.
constexpr size_t kTrimAfterBody = 4 << 20;

// The kernel's sched_attr, first version (the C library has no declaration of it).
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

}  // namespace

void ask_short_slice() {
    SchedAttr a{};
    a.size = sizeof a;
    a.sched_policy = SCHED_OTHER;
    a.sched_runtime = 100'000;  // ns, the shortest slice the kernel grants
    (void)syscall(SYS_sched_setattr, 0, &a, 0);
}

void lower_priority(Priority p) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), p == Priority::Interactive ? 5 : 19);
    if (p == Priority::Idle) {
        sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
}

void trim_after_body(size_t body_bytes) {
    if (body_bytes > kTrimAfterBody) malloc_trim(0);
}

}  // namespace tark
