/*
 * Rate-limits the server's fault lines per kind: write counts lines in each window, roll ends a
 * window one second after its first line and tells how many were held back, and flush rolls every
 * kind.
 */
#include "platform/http/fault_log.h"

#include <fmt/format.h>

namespace tark::http::detail {

LogLevel FaultLog::level(Fault kind) {
    switch (kind) {
        case Fault::HandlerFailed:
        case Fault::ServerThread:
            return LogLevel::Error;
        case Fault::LaneFull:
        case Fault::BodyBudget:
        case Fault::TooLarge:
            return LogLevel::Warn;
        case Fault::BadRequest:
        case Fault::RequestLost:
        case Fault::ReplyLost:
            break;
    }
    return LogLevel::Info;
}

std::string_view FaultLog::name(Fault kind) {
    switch (kind) {
        case Fault::HandlerFailed:
            return "handler failures (500)";
        case Fault::LaneFull:
            return "refusals for a full worker lane (503)";
        case Fault::BodyBudget:
            return "refusals for the memory of request bodies (503)";
        case Fault::TooLarge:
            return "bodies over their limit (413)";
        case Fault::BadRequest:
            return "requests that could not be read (400, 431, 501)";
        case Fault::RequestLost:
            return "requests lost with their connection";
        case Fault::ReplyLost:
            return "replies not sent whole";
        case Fault::ServerThread:
            break;
    }
    return "failures of the server's threads";
}

void FaultLog::roll(Fault kind, int64_t now_ms) {
    Kind& k = kinds_[size_t(kind)];
    // A kind with no line yet has no window to end; with a first line at 5000 ms, the window ends
    // at a reading of 6000.
    if (k.lines == 0 || now_ms - k.start < kWindowMs) return;
    if (k.held) sink_(level(kind), fmt::format("http: {} more {} not logged", k.held, name(kind)));
    // Resets the window, so the next write starts a new one at its own reading.
    k = Kind{};
}

void FaultLog::flush(int64_t now_ms) {
    // With no sink, write counts nothing, so there is nothing to tell.
    if (!sink_) return;
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < kFaultKinds; ++i) roll(Fault(i), now_ms);
}

}  // namespace tark::http::detail
