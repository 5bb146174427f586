#pragma once
// How the process's threads share the processors and the allocator: the I/O threads ask for short
// time slices, the workers and the background loops run below them, and a thread that has handled
// a large body gives the memory it freed back to the system. The transport and the background
// loops call these; none of them changes what a request is answered.
#include <cstddef>

namespace tark {

// An I/O thread runs for microseconds at a time and then waits for the network again. Asking for
// a short time slice lets it run ahead of a worker in the middle of a long one when it wakes
// (kernels from 6.12 take the runtime of a normal thread as its slice; older ones ignore or refuse
// it, and nothing changes then). For the calling thread.
void ask_short_slice();

// Handlers that wait on the database or the disk yield the processor to the I/O threads, so the
// heartbeat and the probe stay quick while the workers are busy. The interactive workers run a
// little below the I/O threads (nice 5: a quarter of a processor beside an I/O thread that is
// busy reading a large upload, where the lowest priority left a page about one hundredth of it
// and the page waited out the upload when no processor was idle); the background loops at the
// lowest priority; the bulk lane's in the idle class below them all, so that a page runs ahead of
// an import (an idle-class thread still gets a sixth of a processor beside one busy worker, so a
// bulk request that holds the database's write lock goes on).
enum class Priority { Interactive, Lowest, Idle };

// For the calling thread.
void lower_priority(Priority p);

// Called on the thread that handled a request once its body of `body_bytes` is freed. What the
// handler made of a large body (decoded records, rows) was freed into the allocator of that worker
// thread, which would keep it for the thread alone: with many workers that adds up to many large
// requests' worth. Above 4 MiB it is given back to the system.
void trim_after_body(size_t body_bytes);

}  // namespace tark
