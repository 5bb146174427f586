/*
 * Writes a handler's begin line on construction and, on destruction, its end line with the elapsed
 * steady-clock milliseconds, to the console or the log.
 */
#include "core/trace.h"

#include <fmt/format.h>

namespace tark::core {

Trace::Trace(const Context& ctx, const char* name, TraceTo to)
    : ctx_(ctx), name_(name), to_(to), start_(ctx.clock->steady()) {
    std::string line = fmt::format("{} recv req begin {}", name_, local_datetime(ctx_.clock->now()));
    if (to_ == TraceTo::Console)
        console(line);
    else
        ctx_.log->info(line);
}

int64_t Trace::elapsed_ms() const { return tark::elapsed_ms(start_, ctx_.clock->steady()); }

// A cancelled trace writes nothing. name_ keeps only the caller's pointer, whose text must outlive
// the Trace.
Trace::~Trace() {
    if (!active_) return;
    std::string line = fmt::format("{} recv req end, use time: {} ms", name_, elapsed_ms());
    if (to_ == TraceTo::Console)
        console(line);
    else
        ctx_.log->info(line);
}

}  // namespace tark::core
