#pragma once
// The write turn of an embedded database. SQLite lets one connection write at a time; the others
// poll for its file lock, sleeping longer each time, so a writer that ends one transaction and
// begins the next at once keeps the lock from a single statement for as long as it goes on. The
// writers of this process take turns here instead, and a long run of writes can see that someone
// is waiting and give the turn up between two of its transactions.
//
// The turn goes to interactive writers first (a single write of a page's user), first come first
// served among them, and then to bulk writers (a bulk request's transactions, the background
// loops), first come first served among them. So that interactive writes arriving one after the
// other never keep a bulk writer out for good, a bulk writer that has seen kMaxPassedOver
// interactive writers take the turn ahead of it is next.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/thread_policy.h"

namespace tark::db::detail {

class WriteGate {
public:
    static constexpr uint64_t kMaxPassedOver = 16;

    // Waits for the turn; a thread that holds it already takes it again (it is counted).
    void lock() {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_acquire) == self) {
            ++depth_;
            return;
        }
        const bool bulk = current_lane() == Lane::Bulk;
        Line& line = bulk ? bulk_ : interactive_;
        std::unique_lock lk(mu_);
        const uint64_t ticket = line.next++;
        auto served = [&] { return !held_ && line.served == ticket && (bulk ? bulk_next() : !bulk_next()); };
        if (!served()) {
            InteractiveWait counted;  // nothing for a bulk writer
            cv_.wait(lk, served);
        }
        ++line.served;
        held_ = true;
        if (bulk || !bulk_.waiting())
            passed_over_ = 0;
        else
            ++passed_over_;
        owner_.store(self, std::memory_order_release);
        depth_ = 1;
    }

    void unlock() {
        if (--depth_ > 0) return;
        {
            std::lock_guard lk(mu_);
            owner_.store(std::thread::id(), std::memory_order_release);
            held_ = false;
        }
        cv_.notify_all();
    }

    // Whether a thread other than the holder waits for the turn.
    bool waited_for() const {
        std::lock_guard lk(mu_);
        return interactive_.waiting() || bulk_.waiting();
    }

    // Threads waiting for the turn, of each lane.
    uint64_t interactive_waiting() const {
        std::lock_guard lk(mu_);
        return interactive_.next - interactive_.served;
    }
    uint64_t bulk_waiting() const {
        std::lock_guard lk(mu_);
        return bulk_.next - bulk_.served;
    }

private:
    // The writers of one lane in the order they came.
    struct Line {
        uint64_t next = 0;    // the ticket the next writer to come gets
        uint64_t served = 0;  // the ticket of the first writer still waiting
        bool waiting() const { return next != served; }
    };

    // Under mu_: whether the turn, once free, goes to the bulk line.
    bool bulk_next() const { return bulk_.waiting() && (!interactive_.waiting() || passed_over_ >= kMaxPassedOver); }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    Line interactive_, bulk_;
    bool held_ = false;
    uint64_t passed_over_ = 0;  // interactive writers served since the first bulk one waiting came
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
