#pragma once
// The course of the basic-data imports: each element is written over the row its key finds, or
// as a new row when there is none.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bulk_request.h"
#include "core/context.h"
#include "core/rows_by_id.h"
#include "core/sessions.h"
#include "platform/busy_flag.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/json/record.h"

namespace tark::basic_data {

struct KeyedRows {
    const char* name;     // the handler, the prefix of its log texts
    const char* look_up;  // the ID of the row of a key
    const char* update;   // an element's values, then the ID of its row
    const char* insert;   // an element's values
};

// `values` over the row `id`, or as a new row when `id` is 0, on `db`. False when the statement
// failed, logged as "<name> Exec Error: <error>".
bool write_keyed_row(const core::Context& ctx, db::Statements& db, const KeyedRows& sql, int64_t id, db::Params values);

// Each element of `data` in order, each statement by itself (db::run_steps): the look-up with
// `key(e)` (printed and logged by find_row_id, its statement naming the failure), then
// write_keyed_row with `values(e)`. The first failure stops the rest and answers -1; the rows
// before it stay written.
template <class Elem, class Key, class Values>
int32_t import_keyed_rows(const core::Context& ctx, const KeyedRows& sql, const std::vector<Elem>& data, Key key,
                          Values values) {
    const bool all = db::run_steps(*ctx.db, data.size(), [&](size_t i, db::Statements& db) {
        auto id = core::find_row_id(ctx, db, sql.look_up, key(data[i]), sql.look_up);
        return id && write_keyed_row(ctx, db, sql, *id, values(data[i]));
    });
    return all ? 0 : -1;
}

// The reply code of the import `name` that runs at most once at a time: 1 while `busy` is taken
// (the body is not decoded), -1 for a caller who is no system user online (checked before the list
// is decoded) or a body past the decode bound (logged), else what `run` answers for the request's
// `data`. The flag is taken by one compare-and-swap and cleared on return.
template <class Req, class Run>
int32_t import_alone(core::Context& ctx, const char* name, std::atomic<bool>& busy, std::string_view body, Run run) {
    BusyFlag held(busy);
    if (!held.held()) return 1;
    json::Staged<Req> in(body);
    const auto caller_ok = [&](const Req& q) { return core::checkIsSysUserOnline(ctx, q.opuser, q.opuser_uuid); };
    return core::decode_for_caller(ctx, name, in, caller_ok) ? run(ctx, in.record().data) : -1;
}

}  // namespace tark::basic_data
