#pragma once
// Shared state of the product master and basic data.
#include <atomic>

namespace tark {

struct BasicDataState {
    // import_p runs at most once at a time; tested and set as one step.
    std::atomic<bool> import_p_busy{false};
};

}  // namespace tark
