#pragma once
// The export-file sweeper: export files in "file" are named after the moment of their request in
// nanoseconds; a pass deletes those whose whole second lies more than 60 seconds before now.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.h"

namespace tark::core {

inline constexpr std::chrono::seconds kSweepInterval{180};
inline constexpr int64_t kExportMaxAgeSeconds = 60;

// One pass over `dir` at wall time `now`. Answers false when the directory cannot be listed.
bool sweep_export_files(const std::string& dir, Clock::wall_time now, Log& log);

// checkFileExpired: a pass every `interval`, the first one `interval` after start. start() first
// removes the temporary files an earlier run left in the stored-file directories.
class Sweeper {
public:
    Sweeper(const Context& ctx, std::chrono::milliseconds interval = kSweepInterval);
    ~Sweeper();
    void start();
    void stop();
    int passes() const { return passes_; }

private:
    void run();
    const Context& ctx_;
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::atomic<int> passes_{0};
    std::thread thread_;
};

}  // namespace tark::core
