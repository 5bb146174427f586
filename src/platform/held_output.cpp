#include "platform/held_output.h"

#include "platform/log.h"

namespace tark {

namespace {
thread_local HeldOutput* tl_held = nullptr;
}

HeldOutput::HeldOutput() : outer_(tl_held) { tl_held = this; }

HeldOutput::~HeldOutput() { tl_held = outer_; }

void HeldOutput::release() {
    std::vector<Item> items;
    items.swap(items_);
    // Written through the usual course, into the enclosing HeldOutput if there is one.
    HeldOutput* self = tl_held;
    tl_held = outer_;
    for (auto& it : items) {
        switch (it.kind) {
        case Item::Kind::Log:
            if (it.level == 0) it.log->debug(it.text);
            else if (it.level == 1) it.log->info(it.text);
            else if (it.level == 2) it.log->warn(it.text);
            else it.log->error(it.text);
            break;
        case Item::Kind::Console: console(it.text); break;
        case Item::Kind::ConsoleRaw: console_raw(it.text); break;
        case Item::Kind::Action: after_release(std::move(it.action)); break;
        }
    }
    tl_held = self;
}

void HeldOutput::drop() { items_.clear(); }

HeldOutput::Unheld::Unheld() : held_(tl_held) { tl_held = nullptr; }
HeldOutput::Unheld::~Unheld() { tl_held = held_; }

void HeldOutput::after_release(std::function<void()> fn) {
    if (HeldOutput* h = tl_held) {
        h->items_.push_back(Item{Item::Kind::Action, 0, nullptr, {}, std::move(fn)});
        return;
    }
    fn();
}

bool HeldOutput::hold_log(Log* log, int level, std::string_view msg) {
    HeldOutput* h = tl_held;
    if (!h) return false;
    h->items_.push_back(Item{Item::Kind::Log, level, log, std::string(msg), {}});
    return true;
}

bool HeldOutput::hold_console(std::string_view line, bool raw) {
    HeldOutput* h = tl_held;
    if (!h) return false;
    h->items_.push_back(Item{raw ? Item::Kind::ConsoleRaw : Item::Kind::Console, 0, nullptr, std::string(line), {}});
    return true;
}

}  // namespace tark
