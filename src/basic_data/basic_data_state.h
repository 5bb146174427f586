#pragma once
// Shared state of the product master and basic data.
#include <atomic>

#include "basic_data/file_cache.h"
#include "core/context.h"
#include "platform/loop.h"

namespace tark {

struct BasicDataState {
    // import_p runs at most once at a time; tested and set as one step.
    std::atomic<bool> import_p_busy{false};

    // The program-file cache, read by the task list.
    FileCache file_cache;

    // The program-file cache loop, started by the main routine.
    void start_cache_loop(Context& ctx);
    void stop();

private:
    BackgroundLoop cache_loop_;
};

}  // namespace tark
