#pragma once
// How the process's threads share the processors and the allocator.
//
// Every thread that handles a request or runs a background loop runs at the normal priority, as
// the other programs of the machine do: a lower one (the lowest nice level, the idle class) would
// leave bulk work almost no processor whenever anything else runs, and a page would gain nothing
// measurable by it. Pages stay first by what the process decides itself: the bulk lane runs a
// bounded number of requests at once (http::ServerOptions::bulk_active), and wherever a worker's
// turn, the write turn of the embedded database or a pooled connection is handed over, interactive
// work waiting for it goes first; bulk work gives way between two of its transactions while
// interactive work waits (give_way). The I/O threads ask for short time slices, and a thread that
// has handled a large body gives the memory it freed back to the system. None of this changes what
// a request is answered.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tark {

// An I/O thread runs for microseconds at a time and then waits for the network again, and a page
// for a few milliseconds. Asking for a short time slice lets such a thread run ahead of one in the
// middle of a long slice when it wakes, without taking a greater share of the processor (kernels
// from 6.12 take the runtime of a normal thread as its slice; older ones ignore or refuse it, and
// nothing changes then): the I/O threads ask for the shortest the kernel grants, the interactive
// workers for a little more, the bulk workers and the loops keep the kernel's. For the calling
// thread.
enum class Slice { Shortest, Short };
void ask_short_slice(Slice slice = Slice::Shortest);

// The kind of work the calling thread does: a page, a login or a single write (Interactive, the
// default of every thread), or a bulk request or a background loop (Bulk).
enum class Lane { Interactive, Bulk };

// For the calling thread, for its life or until called again.
void set_lane(Lane lane);
Lane current_lane();

// Interactive work waiting for something bulk work may hold or take (a worker's turn, the write
// turn, a connection): `delta` more (or fewer) waiting. The counts of all those places add up.
void interactive_waits(int64_t delta);
bool interactive_waiting();

// Counts the calling thread as waiting interactive work for its life when it is an interactive
// thread (nothing for a bulk one): around a wait for a turn or a connection.
class InteractiveWait {
public:
    InteractiveWait();
    ~InteractiveWait();
    InteractiveWait(const InteractiveWait&) = delete;
    InteractiveWait& operator=(const InteractiveWait&) = delete;

private:
    bool counted_;
};

// Called by bulk work at a point where it holds nothing another thread may wait for (between two
// transactions, before it starts a request): while interactive work waits, waits for it, for
// `most` at the longest, so that bulk work is never held up for good. Returns at once on an
// interactive thread or when nothing waits.
void give_way(std::chrono::nanoseconds most);

// Called on the thread that handled a request once its body of `body_bytes` is freed. What the
// handler made of a large body (decoded records, rows) was freed into the allocator of that worker
// thread, which would keep it for the thread alone: with many workers that adds up to many large
// requests' worth. Above 4 MiB it is given back to the system.
void trim_after_body(size_t body_bytes);

}  // namespace tark
