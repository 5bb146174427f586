#pragma once
// Shared state of the product master and basic data.
#include <atomic>
#include <string>

#include "basic_data/file_cache.h"
#include "core/context.h"
#include "platform/loop.h"
#include "platform/queue.h"

namespace tark {

struct BasicDataState {
    // import_p runs at most once at a time; tested and set as one step.
    std::atomic<bool> import_p_busy{false};
    // The program-file import (plan_file_lock_n) and the sensor-data import (ds_file_lock_n): each
    // runs at most once at a time; taken by one compare-and-swap and cleared by the request that
    // took it.
    std::atomic<bool> import_pf_busy{false};
    std::atomic<bool> import_ds_busy{false};

    // The program-file cache, read by the task list.
    basic_data::FileCache file_cache;

    // Change signals of the uploads (the value is not read); uploads never wait on it.
    BoundedQueue<int> file_ch{100};

    // Touched only by the cache loop's thread: the largest op_time it has stored, and whether the
    // full load has succeeded yet.
    std::string file_cache_time = "2023-01-01 00:00:00";
    bool file_cache_loaded = false;

    // The program-file cache loop, started by the main routine.
    void start_cache_loop(core::Context& ctx);
    void stop();

private:
    BackgroundLoop cache_loop_;
};

}  // namespace tark
