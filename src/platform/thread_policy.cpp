#include "platform/thread_policy.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

thread_local Lane tl_lane = Lane::Interactive;

// Interactive work waiting, in all the places that count it, and the wake of bulk work giving way
// when that drops to nothing. The processors are the whole process's, so this is too.
struct Waiting {
    std::atomic<int64_t> count{0};
    std::mutex mu;
    std::condition_variable none;
};

Waiting& waiting() {
    static Waiting w;
    return w;
}

}  // namespace

void ask_short_slice(Slice slice) {
    SchedAttr a{};
    a.size = sizeof a;
    a.sched_policy = 0;                                                       // SCHED_OTHER
    a.sched_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));  // kept as it is
    // ns: the shortest slice the kernel grants, and about a page's processor time
    a.sched_runtime = slice == Slice::Shortest ? 100'000 : 1'000'000;
    (void)syscall(SYS_sched_setattr, 0, &a, 0);
}

void set_lane(Lane lane) { tl_lane = lane; }
Lane current_lane() { return tl_lane; }

void interactive_waits(int64_t delta) {
    Waiting& w = waiting();
    if (w.count.fetch_add(delta, std::memory_order_acq_rel) + delta > 0) return;
    // Taken so that a thread between its test of the count and its wait cannot miss this.
    { std::lock_guard lk(w.mu); }
    w.none.notify_all();
}

bool interactive_waiting() { return waiting().count.load(std::memory_order_acquire) > 0; }

InteractiveWait::InteractiveWait() : counted_(tl_lane == Lane::Interactive) {
    if (counted_) interactive_waits(1);
}

InteractiveWait::~InteractiveWait() {
    if (counted_) interactive_waits(-1);
}

void give_way(std::chrono::nanoseconds most) {
    if (tl_lane != Lane::Bulk || !interactive_waiting()) return;
    Waiting& w = waiting();
    std::unique_lock lk(w.mu);
    w.none.wait_for(lk, most, [&] { return w.count.load(std::memory_order_acquire) <= 0; });
}

void trim_after_body(size_t body_bytes) {
    if (body_bytes > kTrimAfterBody) malloc_trim(0);
}

}  // namespace tark
