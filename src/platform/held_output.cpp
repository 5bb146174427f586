/*
 * Chains HeldOutput objects per thread: each new one becomes current, remembering the one it
 * covers; after_release queues onto the current one or runs at once.
 */
#include "platform/held_output.h"

namespace tark {

namespace {
thread_local HeldOutput* tl_held = nullptr;
}

HeldOutput::HeldOutput() : outer_(tl_held) { tl_held = this; }

HeldOutput::~HeldOutput() { tl_held = outer_; }

void HeldOutput::release() {
    std::vector<std::function<void()>> held;
    held.swap(held_);
    HeldOutput* self = tl_held;
    // Lets the held work's own output go to the enclosing holder.
    tl_held = outer_;
    for (auto& fn : held) fn();
    tl_held = self;
}

bool HeldOutput::holding() { return tl_held != nullptr; }

void HeldOutput::after_release(std::function<void()> fn) {
    if (HeldOutput* h = tl_held)
        h->held_.push_back(std::move(fn));
    else
        fn();
}

HeldOutput::Unheld::Unheld() : held_(tl_held) { tl_held = nullptr; }
HeldOutput::Unheld::~Unheld() { tl_held = held_; }

}  // namespace tark
