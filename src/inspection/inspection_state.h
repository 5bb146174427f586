#pragma once
// Shared state of quality inspection: its queues and background loops.
#include "core/context.h"
#include "platform/loop.h"

namespace tark {

struct InspectionState {
    // Starts, in this order, the PDF loop and the two history writers.
    void start(Context& ctx);
    void stop();
};

}  // namespace tark
