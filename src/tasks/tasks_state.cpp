/*
 * Runs the task-message loop over message_g_step and feeds it: announce pushes records on ch_tark,
 * then wakes the loop.
 */
#include "tasks/tasks_state.h"

#include "tasks/messages.h"

namespace tark {

void TasksState::start_message_loop(core::Context& ctx) {
    message_loop_.start([&ctx] { return tasks::message_g_step(ctx); }, ctx.idle.messages);
}

void TasksState::announce(std::string record) {
    ch_tark.push(std::move(record));
    message_loop_.wake();
}

void TasksState::announce(std::vector<std::string>& records) {
    for (auto& record : records) {
        // A full queue would block the push; waking first lets the loop drain it.
        if (ch_tark.size() >= ch_tark.capacity()) message_loop_.wake();
        ch_tark.push(std::move(record));
    }
    message_loop_.wake();
}

void TasksState::stop() { message_loop_.stop(); }

}  // namespace tark
