#pragma once
// Bounded queue between handlers and background loops: producers wait while it is full (or drop,
// with try_push); the loops take without blocking and sleep on their own schedule.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tark {

// What a producer does around its wait for room, outside the queue's lock: a worker gives its
// turn to another request before it waits and takes it back after (http::leave_worker_turn).
struct QueueWait {
    void (*before)() = nullptr;
    void (*after)() = nullptr;
};

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity, QueueWait wait = {}) : cap_(capacity), wait_(wait) {}

    void push(T v) {
        std::unique_lock lk(mu_);
        if (q_.size() < cap_ || !wait_.before) {
            not_full_.wait(lk, [&] { return q_.size() < cap_; });
            q_.push_back(std::move(v));
            return;
        }
        lk.unlock();
        wait_.before();
        lk.lock();
        not_full_.wait(lk, [&] { return q_.size() < cap_; });
        q_.push_back(std::move(v));
        lk.unlock();
        if (wait_.after) wait_.after();
    }

    bool try_push(T v) {
        std::lock_guard lk(mu_);
        if (q_.size() >= cap_) return false;
        q_.push_back(std::move(v));
        return true;
    }

    std::optional<T> try_pop() {
        std::lock_guard lk(mu_);
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        not_full_.notify_one();
        return v;
    }

    // For the queue's only consumer, which takes elements off only once it has handled them, so
    // that they count against the room until then: copies of the first `max` elements (fewer when
    // fewer wait), which stay first until pop_front().
    std::vector<T> front_some(size_t max) const {
        std::lock_guard lk(mu_);
        const size_t n = std::min(max, q_.size());
        return std::vector<T>(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Takes the first `n` elements off (fewer when fewer wait); room for as many producers.
    void pop_front(size_t n) {
        std::lock_guard lk(mu_);
        n = std::min(n, q_.size());
        q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n));
        if (n > 0) not_full_.notify_all();
    }

    size_t size() const {
        std::lock_guard lk(mu_);
        return q_.size();
    }
    size_t capacity() const { return cap_; }

private:
    const size_t cap_;
    const QueueWait wait_;
    mutable std::mutex mu_;
    std::condition_variable not_full_;
    std::deque<T> q_;
};

}  // namespace tark
