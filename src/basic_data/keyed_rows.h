#pragma once
// The course of the basic-data imports, each element written over the row its key finds or as a
// new row when there is none.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bulk_request.h"
#include "core/context.h"
#include "core/handler.h"
#include "core/outcome.h"
#include "core/rows_by_id.h"
#include "platform/busy_flag.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/json/record.h"

namespace tark::basic_data {

// The three statements of an import; the name they carry is the handler's, the prefix of their
// log texts.
struct KeyedRows {
    db::Query look_up;  // the ID of the row of a key
    db::Query update;   // an element's values, then the ID of its row
    db::Query insert;   // an element's values
};

// `values` over the row `id`, or as a new row when `id` is 0, on `db`. False when the statement
// failed, logged as "<name> Exec Error: <error>".
bool write_keyed_row(const core::Context& ctx, db::Statements& db, const KeyedRows& sql, int64_t id, db::Params values);

// Each element of `data` in order, each statement by itself (db::run_steps): the look-up with
// `key(e)` (its failure logged under the statement's text), then write_keyed_row with
// `values(e)`. The first failure stops the rest and fails; the rows before it stay written.
template <class Elem, class Key, class Values>
core::Outcome import_keyed_rows(const core::Context& ctx, const KeyedRows& sql, const std::vector<Elem>& data, Key key,
                                Values values) {
    const std::string what(sql.look_up.text);
    const bool all = db::run_steps(*ctx.db, data.size(), [&](size_t i, db::Statements& db) {
        auto id = core::find_row_id(ctx, db, sql.look_up, key(data[i]), what);
        return id && write_keyed_row(ctx, db, sql, *id, values(data[i]));
    });
    return all ? core::Outcome::done() : core::Outcome::failed();
}

// The outcome of the import `name` that runs at most once at a time: 1 while `busy` is taken (the
// body is not decoded), -1 for a caller who is no system user online (checked before the list is
// decoded) or a body past the decode bound (logged), else what `run` answers for the request's
// `data`. The flag is taken by one compare-and-swap and cleared on return.
template <class Req, class Run>
core::Outcome import_alone(core::Context& ctx, const char* name, std::atomic<bool>& busy, std::string_view body,
                           Run run) {
    BusyFlag held(busy);
    if (!held.held()) return core::Outcome::failed(1);
    json::Staged<Req> in(body);
    const auto caller_ok = [&](const Req& q) {
        return core::caller_passes(ctx, core::Caller::SysUser, q.opuser, q.opuser_uuid);
    };
    return core::decode_for_caller(ctx, name, in, caller_ok) ? run(ctx, in.record().data) : core::Outcome::failed();
}

}  // namespace tark::basic_data
