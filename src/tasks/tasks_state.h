#pragma once
// Shared state of the production plan tasks.
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/loop.h"
#include "platform/queue.h"
#include "tasks/tark.h"

namespace tark {

struct TasksState {
    // Makes inserting a row and reading the newest id of its table one step.
    std::mutex mu;

    // Tasks moved into production, from the transfer to the task-message loop, as the record text
    // the transfer stored (what each message row holds). A record stays on it until its copies
    // are written, so at most 1000 wait to be announced; a transfer waits while it is full, and
    // gives its worker's turn to another request meanwhile.
    BoundedQueue<std::string> ch_tark{1000, http::kWaitOutsideTurn};

    // Puts a record on ch_tark, waiting while it is full, and wakes the loop: it would otherwise
    // finish its idle sleep first, and a transfer of more tasks than the queue holds would wait
    // for that sleep.
    void announce(std::string record);
    // The same for the records of one commit, with one wake for all of them (and one each time
    // the queue is full), so the loop writes them in one transaction, not one per record.
    void announce(std::vector<std::string>& records);

    // The task-message loop, started by the main routine.
    void start_message_loop(core::Context& ctx);
    void stop();

private:
    BackgroundLoop message_loop_;
};

}  // namespace tark
