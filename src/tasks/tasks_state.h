#pragma once
// Shared state of the production plan tasks.
#include <mutex>

#include "core/context.h"
#include "platform/loop.h"

namespace tark {

struct TasksState {
    // Makes inserting a row and reading the newest id of its table one step.
    std::mutex mu;

    // The task-message loop, started by the main routine.
    void start_message_loop(Context& ctx);
    void stop();

private:
    BackgroundLoop message_loop_;
};

}  // namespace tark
