/*
 * Deletes old export files, one pass per interval, on a background thread. sweep_export_files is a
 * single pass over one directory. Sweeper owns the thread: run() waits on cv_ under mu_, then
 * calls the pass with the "file" directory and the clock and log of the borrowed Context. That
 * Context must outlive the Sweeper. stop(), which the destructor also calls, wakes the thread and
 * joins it.
 */
#include "core/sweeper.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/stored_files.h"
#include "platform/text.h"

namespace tark::core {

namespace fs = std::filesystem;

bool sweep_export_files(const std::string& dir, Clock::wall_time now, Log& log) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The listing is used whole or not at all: an error at any entry ends the loop, and the check
    // below then returns false before any file is touched.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        log.error("ioutil.ReadDir err: " + ec.message());
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    const int64_t now_s = unix_seconds(now);
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        auto dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string stem = name.substr(0, dot);
        log.info(stem);
        auto moment = parse_i64(stem);
        if (!moment) continue;
        // Whole seconds, truncated toward zero like the names were written.
        if (now_s - *moment / 1000000000 > kExportMaxAgeSeconds) {
            std::error_code rc;
            if (e.is_regular_file(rc)) fs::remove(e.path(), rc);  // a failed removal is retried next pass
        }
    }
    return true;
}

Sweeper::Sweeper(const Context& ctx, std::chrono::milliseconds interval) : ctx_(ctx), interval_(interval) {}

Sweeper::~Sweeper() { stop(); }

void Sweeper::start() {
    // What an earlier run left half-written is of no use to anyone: it goes before the first write.
    if (!ctx_.program_dir.empty()) remove_temporary_files(ctx_);
    thread_ = std::thread([this] { run(); });
}

void Sweeper::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Sweeper::run() {
    try {
        std::unique_lock lk(mu_);
        auto next = std::chrono::steady_clock::now() + interval_;
        for (;;) {
            // The predicate lets a stop that comes before or during the wait end the loop at once.
            // Because next grows by a fixed step, a long pass does not push later passes back.
            if (cv_.wait_until(lk, next, [&] { return stopping_; })) return;
            next += interval_;
            // The lock is released during a pass so stop() can set the flag, and stop()'s join
            // then waits for the pass to finish. An empty program_dir or an exception ends the
            // thread for good.
            lk.unlock();
            if (ctx_.program_dir.empty()) {
                ctx_.log->error("GetModuleCurrentPath() failed err: the program directory is unknown");
                return;
            }
            sweep_export_files(ctx_.dir("file"), ctx_.clock->now(), *ctx_.log);
            ++passes_;
            lk.lock();
        }
    } catch (const std::exception& e) {
        ctx_.log->error(std::string("checkFileExpired panic: ") + e.what());
    }
}

}  // namespace tark::core
