#pragma once
// What an area function answers the handler that called it: the reply's code (0 done; otherwise the
// failure its rule names, as a rule -1) and, where the reply carries one, the message shown to the
// user. Every area function that can fail answers an Outcome; a statement's failure is logged
// where it happens (`logged` below) and becomes the Outcome, so no exception leaves an area.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/log.h"

namespace tark::core {

struct Outcome {
    int32_t code = 0;
    std::optional<std::string> message;

    static Outcome done() { return {}; }
    static Outcome failed(int32_t code = -1) { return {code, std::nullopt}; }
    static Outcome failed(int32_t code, std::string message) { return {code, std::move(message)}; }
    bool ok() const { return code == 0; }
};

// The level of a failure's log line.
enum class LogAt { Error, Info };

inline void log_at(const Context& ctx, LogAt at, const std::string& line) {
    if (at == LogAt::Info)
        ctx.log->info(line);
    else
        ctx.log->error(line);
}

// Runs `body` (statements and what they read). When it throws db::Error, logs `what` followed by
// the error text at `at` ("task_transfer Exec Error: " + error) and answers false.
template <class Body>
bool logged(const Context& ctx, std::string_view what, LogAt at, Body&& body) {
    try {
        body();
        return true;
    } catch (const db::Error& e) {
        log_at(ctx, at, std::string(what) + e.what());
        return false;
    }
}

}  // namespace tark::core
