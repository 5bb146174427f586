#pragma once
// A background loop: runs a step again and again on a thread of its own; when the step finds
// nothing to do it waits `idle` before the next try, or until wake(). stop() wakes it and joins.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread_policy.h"

namespace tark {

class BackgroundLoop {
public:
    BackgroundLoop() = default;
    BackgroundLoop(const BackgroundLoop&) = delete;
    BackgroundLoop& operator=(const BackgroundLoop&) = delete;
    ~BackgroundLoop() { stop(); }

    // `step` answers true when it did some work (the next step follows at once), false when idle.
    void start(std::function<bool()> step, std::chrono::milliseconds idle) {
        stopping_ = false;
        thread_ = std::thread([this, step = std::move(step), idle] {
            // Background work (messages, report PDFs, histories) runs at the normal priority and
            // is bulk work: interactive work waiting for the write turn or a connection goes first.
            set_lane(Lane::Bulk);
            for (;;) {
                bool worked = step();
                std::unique_lock lk(mu_);
                if (stopping_) return;
                if (!worked && cv_.wait_for(lk, idle, [&] { return stopping_ || woken_; }) && stopping_) return;
                woken_ = false;
            }
        });
    }

    // Ends the current idle wait early: there is work for the step.
    void wake() {
        {
            std::lock_guard lk(mu_);
            woken_ = true;
        }
        cv_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool woken_ = false;
    std::thread thread_;
};

}  // namespace tark
