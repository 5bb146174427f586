#pragma once
// The task CSV exports: the department's task list with one row per step (/ptark/exportTark), the
// finished or unfinished steps of every task the department has seen (/ptark/exportTark_ex,
// /ptark/export_completed_Tark, /ptark/export_not_completed_Tark), the tasks of products that
// occur more than once in the department (/ptark/export_plan_collect), and each task's stays in
// the departments (/ptark/export_transfer_history). Each answers the name of a file in file/.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basic_data/product_import.h"  // exportTarkResp
#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/lists.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct exportTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    std::string month;
    std::string id;
    std::string task_id;
    std::string pid;
    std::string pname;
    std::string group_name;
    std::string plan_state;
    bool if_checked = false;
    bool if_del = false;
    bool plan_finished = false;
    std::string promise_date;
    std::string conveyer;
    std::string rdm_id;
    std::string product_user;
    TARK_JSON_FIELDS(json::F("opuser", &exportTarkReq::opuser), json::F("opuser_uuid", &exportTarkReq::opuser_uuid),
                     json::F("month", &exportTarkReq::month), json::F("id", &exportTarkReq::id),
                     json::F("task_id", &exportTarkReq::task_id), json::F("pid", &exportTarkReq::pid),
                     json::F("pname", &exportTarkReq::pname), json::F("group_name", &exportTarkReq::group_name),
                     json::F("plan_state", &exportTarkReq::plan_state),
                     json::F("if_checked", &exportTarkReq::if_checked), json::F("if_del", &exportTarkReq::if_del),
                     json::F("plan_finished", &exportTarkReq::plan_finished),
                     json::F("promise_date", &exportTarkReq::promise_date),
                     json::F("conveyer", &exportTarkReq::conveyer), json::F("rdm_id", &exportTarkReq::rdm_id),
                     json::F("product_user", &exportTarkReq::product_user))
};

struct export_plan_collect_req {
    std::string opuser;
    std::string opuser_uuid;
    TARK_JSON_FIELDS(json::F("opuser", &export_plan_collect_req::opuser),
                     json::F("opuser_uuid", &export_plan_collect_req::opuser_uuid))
};

struct export_transfer_history_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string month;
    TARK_JSON_FIELDS(json::F("opuser", &export_transfer_history_req::opuser),
                     json::F("opuser_uuid", &export_transfer_history_req::opuser_uuid),
                     json::F("month", &export_transfer_history_req::month))
};

using basic_data::exportTarkResp;

struct export_transfer_history_resp {
    std::string fileId;
    TARK_JSON_FIELDS(json::F("fileId", &export_transfer_history_resp::fileId))
};

// The column sets of the exports.
enum class ExportColumns {
    Tasks,      // exportTark: 21 task columns, then 10 step columns
    Collect,    // export_plan_collect: Tasks without "物料超期"
    Steps,      // the step exports: creation time and id first, no "物料超期" nor "飞书链接"
    Transfers,  // export_transfer_history: the task and its department clock, no step columns
};

const std::vector<std::string>& export_header(ExportColumns set);
// The row of a task that has no steps (Tasks 21 values, Collect 20), or a task's only row
// (Transfers 26).
void export_task_row(ExportColumns set, const tark& rec, std::vector<std::string>& row);
// The row of one step of a task (Tasks 31 values, Collect 30, Steps 29).
void export_step_row(ExportColumns set, const tark& rec, const ProduceProcess& step, std::vector<std::string>& row);

// A `time` column as the exports show it, "YYYY-MM-DD hh:mm:ss" whether the driver gives a blank
// or a "T" between date and time; empty for a text too short to hold both.
std::string export_create_time(std::string_view time);
// The record of one `plan` row: `data` decoded, `id` and `CreateTime` from the row.
tark export_record(int64_t id, std::string_view time, std::string_view data);

// exportTark's display mark: "是" in `overdue` when the task finished after its planned finish
// date, or is unfinished and `today` (YYYY/MM/DD) lies after it; otherwise the stored value.
void mark_overdue(tark& rec, const std::string& today);

// Which steps a step export writes.
enum class StepExport {
    Finished,    // exportTark_ex, export_completed_Tark: finished, within the range when one is given
    Unfinished,  // export_not_completed_Tark: unfinished, planned to finish within the range if given
};
bool step_exported(StepExport kind, const DateRange& range, const ProduceProcess& step);

void exportTark(core::Context& ctx, const http::Request& req, http::Response& res);
void exportTark_ex(core::Context& ctx, const http::Request& req, http::Response& res);
void export_completed_Tark(core::Context& ctx, const http::Request& req, http::Response& res);
void export_not_completed_Tark(core::Context& ctx, const http::Request& req, http::Response& res);
void export_plan_collect(core::Context& ctx, const http::Request& req, http::Response& res);
void export_transfer_history(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
