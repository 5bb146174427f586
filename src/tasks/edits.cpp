#include "tasks/edits.h"

#include <limits>

#include "basic_data/products.h"
#include "core/handler.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// Each edit reads the record under its own name.
constexpr db::Query kReadData{"", "select [data] from [plan] where [ID]=?", Echo::Silent};

// What one task edit takes from the request and which mirror columns it writes beside `data`.
struct TaskEdit {
    // When true, an id of 0 fails and is logged before the caller is checked; every edit here sets
    // it.
    bool checks_id;
    // When true, the request's product id must exist and its name is passed to `apply`; otherwise
    // `apply` gets an empty name.
    bool checks_product;
    // Changes the stored record in place, so any field it does not copy keeps its stored value.
    void (*apply)(tark& rec, const tark& in, const std::string& product_name);
    // "update [plan] set [data]=?, <columns> where [ID]=?", under the handler's name
    db::Query update;
    // Values in the order of the placeholders between `[data]=?` and `[ID]=?`; write_back adds
    // `data` before them and the id after them.
    db::Params (*columns)(const tark& rec);
    // Also prints the exec failure line on the console; only kBaseEdit sets it.
    bool exec_error_on_console;
};

void copy_supply_chain(tark& rec, const tark& in) {
    rec.Material_inventory = in.Material_inventory;
    rec.promise_date = in.promise_date;
    rec.promised_date = in.promised_date;
    rec.buyer = in.buyer;
    rec.Material_p = in.Material_p;
    // The overdue mark is derived from the request's dates, not the stored ones.
    rec.Material_overdue = material_overdue(in.promise_date, in.promised_date);
}

const TaskEdit kSupplyChainEditWithBase{
    true,
    true,
    [](tark& rec, const tark& in, const std::string& product_name) {
        // Priority is copied only by this edit.
        rec.priority = in.priority;
        copy_base_fields(rec, in, product_name);
        copy_supply_chain(rec, in);
    },
    {"updatetark_3_ex",
     "update [plan] set [data]=?,[p_id]=?,[p_name]=?,[task_id]=?,[promise_date]=?,[conveyer]=?,[rmd_id]=? "
     "where [ID]=?"},
    [](const tark& r) {
        // The order must follow the statement: p_id, p_name, task_id, promise_date, conveyer, then
        // rmd_id from `rdm_id`.
        return db::Params{r.product_id, r.product_name, r.task_id, r.promise_date, r.conveyer, r.rdm_id};
    },
    false};

// The product must still exist, although `apply` ignores its name.
const TaskEdit kSupplyChainEdit{true,
                                true,
                                [](tark& rec, const tark& in, const std::string&) { copy_supply_chain(rec, in); },
                                {"updatetark_3", "update [plan] set [data]=?,[promise_date]=? where [ID]=?"},
                                [](const tark& r) { return db::Params{r.promise_date}; },
                                false};

const TaskEdit kBaseEdit{
    true,
    true,
    copy_base_fields,
    {"updatetark_5", "update [plan] set [data]=?,[p_id]=?,[p_name]=?,[task_id]=?,[conveyer]=?,[rmd_id]=? where [ID]=?"},
    [](const tark& r) {
        return db::Params{r.product_id, r.product_name, r.task_id, r.conveyer, r.rdm_id};
    },
    true};

const TaskEdit kDeliveryEdit{true,
                             false,
                             [](tark& rec, const tark& in, const std::string&) {
                                 rec.plan_state = in.plan_state;
                                 rec.DeliveryDetailInfo = in.DeliveryDetailInfo;
                                 // num_ok is recomputed from the request's lines rather than taken
                                 // from the request; for example, lines "3", "x" and "5" give "8".
                                 rec.num_ok = delivered_total(in.DeliveryDetailInfo);
                             },
                             {"updatetark_2", "update [plan] set [data]=?,[p_state]=? where [ID]=?"},
                             [](const tark& r) { return db::Params{r.plan_state}; },
                             false};

constexpr db::Query kUpdateNotes{"update_notes_1", "update [plan] set [data]=? where [ID]=?"};

// The console shows this statement after a label of its own ("Update SQL:"), so it prints it
// itself.
constexpr db::Query kUpdatePrePlan{
    "updatePretark",
    "update [pre_plan] set [task_id]=?,[p_id]=?,[p_name]=?,[promise_date]=?,[rmd_id]=?,[conveyer]=?,"
    "[total_num]=? where [ID]=?",
    Echo::Silent};

// The stored record of a task, the empty record when there is no row; nullopt when the query
// failed (logged under the handler's name).
std::optional<tark> read_record(core::Context& ctx, std::string_view name, int64_t id) {
    std::optional<std::string> data;
    // With no row, `data` stays empty and an empty record is returned; nullopt is returned only
    // when the query itself failed.
    if (!core::query_rows(
            ctx, kReadData.as(name), {id}, [&](db::Rows& rows) { data = rows.text(0); }, core::LogAt::Info))
        return std::nullopt;
    return data ? decode_tark(*data) : tark{};
}

// Writes the record back with the edit's statement; false (logged) on failure.
bool write_back(core::Context& ctx, const db::Query& update, const std::string& data, db::Params columns, int64_t id,
                bool error_on_console = false) {
    // Builds the parameters as data, then the edit's columns, then the id, matching "set [data]=?,
    // … where [ID]=?".
    db::Params params{data};
    for (auto& c : columns) params.push_back(std::move(c));
    params.push_back(id);
    try {
        ctx.db->exec(update, params);
    } catch (const db::Error& e) {
        const std::string line = std::string(update.name) + " Exec Error: " + e.what();
        ctx.log->info(line);
        if (error_on_console) console(line);
        return false;
    }
    return true;
}

// The id is checked before the caller, so the caller is checked here.
template <const TaskEdit& edit>
Outcome edit_task(core::Context& ctx, const UpdateTarkReq& q) {
    // The statement's name is also the log prefix and the name the read runs under.
    const std::string name(edit.update.name);
    const tark& in = q.data;
    if (edit.checks_id && in.id == 0) {
        ctx.log->info(name + " id ==0");
        return Outcome::failed();
    }
    if (!core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return Outcome::failed();
    auto rec = read_record(ctx, name, in.id);
    if (!rec) return Outcome::failed();
    std::string product_name;
    if (edit.checks_product) {
        basic_data::PInfo product = basic_data::get_p_info(ctx, in.product_id);
        if (!product.found) {
            std::string msg = "产品编号:" + in.product_id + " 不存在，请联系生产管理员添加！";
            ctx.log->info(shown_text(msg));
            // Outcome code 2 carries the message to the caller, while the log receives it through
            // shown_text.
            return Outcome::failed(2, std::move(msg));
        }
        product_name = product.name;
    }
    edit.apply(*rec, in, product_name);
    if (!write_back(ctx, edit.update, encode_tark(*rec), edit.columns(*rec), in.id, edit.exec_error_on_console))
        return Outcome::failed();
    return Outcome::done();
}

template <const TaskEdit& edit>
void handle(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<UpdateTarkResp>(ctx, req, res, {edit.update.name.data(), TraceTo::Log}, edit_task<edit>);
}

// The notes request as the console shows it: without the session identifier.
struct NotesShown {
    std::string opuser;
    int64_t id = 0;
    std::string notes;
    TARK_JSON_FIELDS(json::F("opuser", &NotesShown::opuser), json::F("id", &NotesShown::id),
                     json::F("notes", &NotesShown::notes))
};

// The request is shown before the caller is checked, so the caller is checked here.
Outcome edit_notes(core::Context& ctx, const Update_notes_req& q) {
    // Printed before the caller check; the uuid is left out, and the user and notes go through
    // shown_text.
    console("update_notes_1 req: " + json::encode(NotesShown{shown_text(q.opuser), q.id, shown_text(q.notes)}));
    if (!core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return Outcome::failed();
    auto rec = read_record(ctx, kUpdateNotes.name, q.id);
    if (!rec) return Outcome::failed();
    rec->notes = q.notes;
    // An empty column list leaves the parameters as data and id only.
    if (!write_back(ctx, kUpdateNotes, encode_tark(*rec), {}, q.id)) return Outcome::failed();
    return Outcome::done();
}

// The id is checked before the caller, so the caller is checked here.
Outcome edit_pre_plan(core::Context& ctx, const UpdateTarkReq& q) {
    const tark& in = q.data;
    if (in.id == 0) {
        ctx.log->info("updatePretark id == 0");
        return Outcome::failed();
    }
    if (!core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return Outcome::failed();
    // Prints the statement text, not its values.
    console(std::string("Update SQL:") + std::string(kUpdatePrePlan.text));
    const bool written = core::logged(ctx, "updatePretark Exec Error: ", core::LogAt::Info, [&] {
        // Writes the request's values directly without reading the stored row; the order follows
        // the placeholders, ending with the id.
        ctx.db->exec(kUpdatePrePlan, {in.task_id, in.product_id, in.product_name, in.promise_date, in.rdm_id,
                                      in.conveyer, in.total_num, in.id});
    });
    return written ? Outcome::done() : Outcome::failed();
}

}  // namespace

std::string delivered_total(const std::optional<std::vector<DeliveryDetail>>& lines) {
    int64_t sum = 0;
    if (lines) {
        for (const auto& l : *lines) {
            const int64_t n = parse_decimal(l.num_ok).value_or(0);
            // Held at the ends instead of wrapping, so a huge line never turns the sum negative.
            if (__builtin_add_overflow(sum, n, &sum))
                sum = n > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
    }
    return std::to_string(sum);
}

void updatetark_5(core::Context& ctx, const http::Request& req, http::Response& res) {
    handle<kBaseEdit>(ctx, req, res);
}
void updatetark_3(core::Context& ctx, const http::Request& req, http::Response& res) {
    handle<kSupplyChainEdit>(ctx, req, res);
}
void updatetark_3_ex(core::Context& ctx, const http::Request& req, http::Response& res) {
    handle<kSupplyChainEditWithBase>(ctx, req, res);
}
void updatetark_2(core::Context& ctx, const http::Request& req, http::Response& res) {
    handle<kDeliveryEdit>(ctx, req, res);
}

void update_notes_1(core::Context& ctx, const http::Request& req, http::Response& res) {
    // Not a TaskEdit, because the notes request has its own type and no mirror columns.
    core::serve<UpdateTarkResp>(ctx, req, res, {"update_notes_1", TraceTo::Log}, edit_notes);
}

void updatePretark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<UpdateTarkResp>(ctx, req, res, {"updatePretark", TraceTo::Log}, edit_pre_plan);
    // Set after serve has written the reply.
    res.set_header("Content-Type", "application/json");
}

}  // namespace tark::tasks
