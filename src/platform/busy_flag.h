#pragma once
// A route that must not run twice at once (the bulk imports) answers "busy" to the second caller
// instead of queueing it.
#include <atomic>

namespace tark {

// Holds a busy flag for as long as it lives: taken by one compare-and-swap, so of two requests
// exactly one gets it, and given back only by the holder, whatever path the request ends on.
class BusyFlag {
public:
    explicit BusyFlag(std::atomic<bool>& flag) : flag_(flag) {
        bool idle = false;
        held_ = flag_.compare_exchange_strong(idle, true);
    }
    ~BusyFlag() {
        if (held_) flag_.store(false);
    }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    bool held() const { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_ = false;
};

}  // namespace tark
