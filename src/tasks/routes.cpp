// The routes of the production-plan tasks.
#include "core/area_routes.h"
#include "tasks/create.h"
#include "tasks/edits.h"
#include "tasks/exports.h"
#include "tasks/imports.h"
#include "tasks/lists.h"
#include "tasks/messages.h"
#include "tasks/production_updates.h"
#include "tasks/soft_delete.h"
#include "tasks/transfers.h"

namespace tark::tasks {

namespace {
using http::Exec;
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/addtark", addTark, core::Body::Json, "create a task"},
    {"/ptark/gettark", getTark, core::Body::Json, "page of a department's tasks, filtered"},
    {"/ptark/getPretark", getPretark, core::Body::Json, "page of pre-plan tasks"},
    {"/ptark/importTark", importTark, core::Body::Bulk, "import tasks", Exec::BulkIfLarge},
    {"/ptark/importPreTark", importPreTark, core::Body::Bulk, "import pre-plan tasks", Exec::BulkIfLarge},
    {"/ptark/updatetark_5", updatetark_5, core::Body::Json, "supply-chain edit"},
    {"/ptark/updatetark_3", updatetark_3, core::Body::Json, "delivery edit"},
    {"/ptark/updatetark_3_ex", updatetark_3_ex, core::Body::Json, "delivery edit of several fields"},
    {"/ptark/updatetark_1", updatetark_1, core::Body::Json, "production update of one task"},
    {"/ptark/updatetark_1_ex", updatetark_1_ex, core::Body::Json, "production update with base fields"},
    {"/ptark/updatetark_2", updatetark_2, core::Body::Json, "base-data edit"},
    {"/ptark/updatePretark", updatePretark, core::Body::Json, "edit a pre-plan task"},
    {"/ptark/delTark", delTark, core::Body::Json, "soft-delete tasks with a note", Exec::BulkIfLarge},
    {"/ptark/delPreTark", delPreTark, core::Body::Json, "delete pre-plan tasks", Exec::BulkIfLarge},
    {"/ptark/task_transfer", task_transfer, core::Body::Json, "move tasks to the next department", Exec::BulkIfLarge},
    {"/ptark/preTask_transfer", preTask_transfer, core::Body::Json, "turn pre-plan tasks into tasks",
     Exec::BulkIfLarge},
    {"/ptark/task_finished", task_finished, core::Body::Json, "put tasks in stock", Exec::BulkIfLarge},
    {"/ptark/gettarkhis", getTarkUpdateHistory, core::Body::Json, "update history of a task"},
    {"/ptark/exportTark", exportTark, core::Body::Json, "tasks as CSV", Exec::Bulk},
    {"/ptark/exportTark_ex", exportTark_ex, core::Body::Json, "tasks with their steps as CSV", Exec::Bulk},
    {"/ptark/download_template_file", download_template_file, core::Body::Json, "the task import template"},
    {"/ptark/download_pre_template_file", download_pre_template_file, core::Body::Json, "the pre-plan import template"},
    {"/ptark/get_del_tark_his", get_del_tark_his, core::Body::Json, "page of deleted tasks with their notes"},
    {"/ptark/export_transfer_history", export_transfer_history, core::Body::Json, "transfer history as CSV",
     Exec::Bulk},
    {"/ptark/get_cur_did_from_task", get_cur_did_from_task, core::Body::Json, "the department a task is in"},
    {"/ptark/mul_update_tark_1", mul_update_tark_1, core::Body::Json, "production update of several tasks",
     Exec::BulkIfLarge},
    {"/ptark/update_notes_1", update_notes_1, core::Body::Json, "edit a task's notes"},
    {"/ptark/export_plan_collect", export_plan_collect, core::Body::Json, "task summary by product as CSV", Exec::Bulk},
    {"/ptark/get_message", get_message, core::Body::Json, "page of the caller's task messages"},
    {"/ptark/message_mark", message_mark, core::Body::Json, "mark task messages read", Exec::BulkIfLarge},
    {"/ptark/export_not_completed_Tark", export_not_completed_Tark, core::Body::Json, "unfinished steps as CSV",
     Exec::Bulk},
    {"/ptark/export_completed_Tark", export_completed_Tark, core::Body::Json, "finished steps as CSV", Exec::Bulk},
};
}  // namespace

core::RouteList routes() { return kRoutes; }

}  // namespace tark::tasks
