#include "tasks/tasks_state.h"

namespace tark {

void TasksState::start_message_loop(Context&) {}

void TasksState::stop() { message_loop_.stop(); }

}  // namespace tark
