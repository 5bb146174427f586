#pragma once
// The write turn of an embedded database. SQLite lets one connection write at a time; the others
// poll for its file lock, sleeping longer each time, so a writer that ends one transaction and
// begins the next at once keeps the lock from a single statement for as long as it goes on. The
// writers of this process take turns here instead, first come first served, and a long run of
// writes can see that someone is waiting and give the turn up between two of its transactions.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tark::db::detail {

class WriteGate {
public:
    // Waits for the turn; a thread that holds it already takes it again (it is counted).
    void lock() {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_acquire) == self) {
            ++depth_;
            return;
        }
        std::unique_lock lk(mu_);
        const uint64_t ticket = next_++;
        cv_.wait(lk, [&] { return serving_ == ticket; });
        owner_.store(self, std::memory_order_release);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ > 0) return;
        {
            std::lock_guard lk(mu_);
            owner_.store(std::thread::id(), std::memory_order_release);
            ++serving_;
        }
        cv_.notify_all();
    }

    // Whether a thread other than the holder waits for the turn.
    bool waited_for() const {
        std::lock_guard lk(mu_);
        return next_ - serving_ > 1;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ = 0;     // the ticket the next thread to ask gets
    uint64_t serving_ = 0;  // the ticket whose thread holds the turn
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // only the holder touches it
};

// Holds the turn of a gate, or nothing (a database server has no such turn).
class GateHold {
public:
    GateHold() = default;
    explicit GateHold(WriteGate* g) : g_(g) {
        if (g_) g_->lock();
    }
    GateHold(GateHold&& o) noexcept : g_(o.g_) { o.g_ = nullptr; }
    GateHold& operator=(GateHold&& o) noexcept {
        if (this != &o) {
            release();
            g_ = o.g_;
            o.g_ = nullptr;
        }
        return *this;
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    ~GateHold() { release(); }
    void release() {
        if (g_) g_->unlock();
        g_ = nullptr;
    }

private:
    WriteGate* g_ = nullptr;
};

}  // namespace tark::db::detail
