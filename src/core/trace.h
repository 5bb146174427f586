#pragma once
// The begin and end lines of a handler: "<name> recv req begin <time>" when it starts and
// "<name> recv req end, use time: N ms" when it returns, on the console or in the log file.
#include <string>

#include "core/context.h"

namespace tark::core {

enum class TraceTo { Console, Log };

class Trace {
public:
    Trace(const Context& ctx, const char* name, TraceTo to);
    ~Trace();
    // Paths that answer nothing write no end line.
    void cancel() { active_ = false; }
    int64_t elapsed_ms() const;

private:
    const Context& ctx_;
    const char* name_;
    TraceTo to_;
    Clock::mono_time start_;
    bool active_ = true;
};

}  // namespace tark::core
