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
// Each entry pairs a path with its handler and the body kind it accepts: the two imports take Bulk
// bodies, every other route takes Json. The optional fourth value sets how the handler runs:
// Exec::Bulk for the exports, Exec::BulkIfLarge for imports, deletes, transfers, task_finished,
// the batch edit and message_mark. Entries that leave it out get whatever AreaRoute holds for that
// member. A handler added here must keep the (Context, Request, Response) signature shared by all
// of them.
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/addtark", addTark, core::Body::Json},
    {"/ptark/gettark", getTark, core::Body::Json},
    {"/ptark/getPretark", getPretark, core::Body::Json},
    {"/ptark/importTark", importTark, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/importPreTark", importPreTark, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/updatetark_5", updatetark_5, core::Body::Json},
    {"/ptark/updatetark_3", updatetark_3, core::Body::Json},
    {"/ptark/updatetark_3_ex", updatetark_3_ex, core::Body::Json},
    {"/ptark/updatetark_1", updatetark_1, core::Body::Json},
    {"/ptark/updatetark_1_ex", updatetark_1_ex, core::Body::Json},
    {"/ptark/updatetark_2", updatetark_2, core::Body::Json},
    {"/ptark/updatePretark", updatePretark, core::Body::Json},
    {"/ptark/delTark", delTark, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/delPreTark", delPreTark, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/task_transfer", task_transfer, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/preTask_transfer", preTask_transfer, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/task_finished", task_finished, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/gettarkhis", getTarkUpdateHistory, core::Body::Json},
    {"/ptark/exportTark", exportTark, core::Body::Json, Exec::Bulk},
    {"/ptark/exportTark_ex", exportTark_ex, core::Body::Json, Exec::Bulk},
    {"/ptark/download_template_file", download_template_file, core::Body::Json},
    {"/ptark/download_pre_template_file", download_pre_template_file, core::Body::Json},
    {"/ptark/get_del_tark_his", get_del_tark_his, core::Body::Json},
    {"/ptark/export_transfer_history", export_transfer_history, core::Body::Json, Exec::Bulk},
    {"/ptark/get_cur_did_from_task", get_cur_did_from_task, core::Body::Json},
    {"/ptark/mul_update_tark_1", mul_update_tark_1, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/update_notes_1", update_notes_1, core::Body::Json},
    {"/ptark/export_plan_collect", export_plan_collect, core::Body::Json, Exec::Bulk},
    {"/ptark/get_message", get_message, core::Body::Json},
    {"/ptark/message_mark", message_mark, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/export_not_completed_Tark", export_not_completed_Tark, core::Body::Json, Exec::Bulk},
    {"/ptark/export_completed_Tark", export_completed_Tark, core::Body::Json, Exec::Bulk},
};
}  // namespace

// kRoutes has static storage duration, so a list that refers to it stays valid for the whole run.
// Adding a route means adding a row to the table above; this function needs no change.
core::RouteList routes() { return kRoutes; }

}  // namespace tark::tasks
