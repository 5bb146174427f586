#pragma once
// Bulk requests name their caller beside a list of many records. The caller is checked on the
// scalar fields before the lists are decoded, so that a body from no one becomes no records.
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/json/record.h"
#include "platform/limits.h"
#include "platform/log.h"

namespace tark::core {

// "<handler> request refused: its body decodes to more than 256 MiB" (limits::kDecodeBound).
inline void log_decode_refusal(const Context& ctx, std::string_view handler) {
    ctx.log->info(std::string(handler) + " request refused: its body decodes to more than " +
                  std::to_string(limits::kDecodeBound >> 20) + " MiB");
}

// True when `caller_ok(in.head())` holds and the rest of the record is decoded. Otherwise false,
// and in.refused() tells a body past the decode bound (logged here; the handler answers its
// refusal) from a caller who failed the check (answered as the handler's own rule says).
// `in` is a json::Staged or a json::StagedList.
template <class In, class CallerOk>
bool decode_for_caller(const Context& ctx, std::string_view handler, In& in, CallerOk caller_ok) {
    if (!in.refused() && caller_ok(in.head()) && in.rest()) return true;
    if (in.refused()) log_decode_refusal(ctx, handler);
    return false;
}

}  // namespace tark::core
