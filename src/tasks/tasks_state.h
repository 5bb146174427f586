#pragma once
// Shared state of the production plan tasks.
#include <mutex>

namespace tark {

struct TasksState {
    // Makes inserting a row and reading the newest id of its table one step.
    std::mutex mu;
};

}  // namespace tark
