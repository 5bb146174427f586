// The route table: every route the API serves, in one list. Each handler belongs to its area's
// file; this list only says which path reaches which handler and where it runs. Every route but
// the three marked Inline runs on the worker pool. The file listeners add "/file/" and "/upload/".
#include "app.h"
#include "basic_data/product_import.h"
#include "basic_data/products.h"
#include "basic_data/program_files.h"
#include "basic_data/sensor_files.h"
#include "core/menus.h"
#include "core/operation_log.h"
#include "core/probe.h"
#include "core/sessions.h"
#include "core/staff.h"
#include "core/users.h"
#include "inspection/names_basis.h"
#include "inspection/report_files.h"
#include "inspection/reports.h"
#include "inspection/templates.h"
#include "platform/http/http.h"
#include "tasks/create.h"
#include "tasks/edits.h"
#include "tasks/exports.h"
#include "tasks/imports.h"
#include "tasks/lists.h"
#include "tasks/messages.h"
#include "tasks/production_updates.h"
#include "tasks/soft_delete.h"
#include "tasks/transfers.h"

namespace tark {

namespace {
using http::Exec;

// Imports, uploads and report submissions carry whole files or tables; every other request is a
// small JSON text and gets the server's smaller limit (App::start), so a client cannot make the
// JSON decoding of one request take gigabytes.
constexpr uint64_t kBulkBody = 128ull << 20;

template <class Fn>
http::Handler bind(Context& ctx, Fn fn) {
    return [&ctx, fn](const http::Request& req, http::Response& res) { fn(ctx, req, res); };
}
}  // namespace

void App::register_routes() {
    auto& r = *router_;
    auto& c = ctx_;
    // The probe, the logout and the heartbeat touch no database: they run on the I/O threads, so a
    // busy database never delays a heartbeat and logs nobody out.
    r.add("/test", bind(c, test), Exec::Inline);
    r.add("/ptark/login", bind(c, Login));
    r.add("/ptark/loginOut", bind(c, LoginOut), Exec::Inline);
    r.add("/ptark/refreshUser", bind(c, refreshUser), Exec::Inline);
    r.add("/ptark/getMenu", bind(c, getMenu));
    r.add("/ptark/getUsers", bind(c, getUsers));
    r.add("/ptark/postUser", bind(c, postUser));
    r.add("/ptark/addtark", bind(c, tasks::addTark));
    r.add("/ptark/gettark", bind(c, tasks::getTark));
    r.add("/ptark/getPretark", bind(c, tasks::getPretark));
    r.add("/ptark/importTark", bind(c, tasks::importTark), Exec::Worker, kBulkBody);
    r.add("/ptark/importPreTark", bind(c, tasks::importPreTark), Exec::Worker, kBulkBody);
    r.add("/ptark/updatetark_5", bind(c, tasks::updatetark_5));
    r.add("/ptark/updatetark_3", bind(c, tasks::updatetark_3));
    r.add("/ptark/updatetark_3_ex", bind(c, tasks::updatetark_3_ex));
    r.add("/ptark/updatetark_1", bind(c, tasks::updatetark_1));
    r.add("/ptark/updatetark_1_ex", bind(c, tasks::updatetark_1_ex));
    r.add("/ptark/updatetark_2", bind(c, tasks::updatetark_2));
    r.add("/ptark/updatePretark", bind(c, tasks::updatePretark));
    r.add("/ptark/delTark", bind(c, tasks::delTark));
    r.add("/ptark/delPreTark", bind(c, tasks::delPreTark));
    r.add("/ptark/task_transfer", bind(c, tasks::task_transfer));
    r.add("/ptark/preTask_transfer", bind(c, tasks::preTask_transfer));
    r.add("/ptark/task_finished", bind(c, tasks::task_finished));
    r.add("/ptark/gettarkhis", bind(c, tasks::getTarkUpdateHistory));
    r.add("/ptark/exportTark", bind(c, tasks::exportTark));
    r.add("/ptark/exportTark_ex", bind(c, tasks::exportTark_ex));
    r.add("/ptark/getUserNames", bind(c, getUserNames));
    r.add("/ptark/getpUsers", bind(c, getpUsers));
    r.add("/ptark/postpUser", bind(c, postpUser));
    r.add("/ptark/getbUsers", bind(c, getbUsers));
    r.add("/ptark/postbUser", bind(c, postbUser));
    r.add("/ptark/download_template_file", bind(c, tasks::download_template_file));
    r.add("/ptark/download_pre_template_file", bind(c, tasks::download_pre_template_file));
    r.add("/ptark/get_p", bind(c, get_p));
    r.add("/ptark/post_p", bind(c, post_p));
    r.add("/ptark/del_p", bind(c, del_p));
    r.add("/ptark/import_p", bind(c, import_p), Exec::Worker, kBulkBody);
    r.add("/ptark/import_plan_t", bind(c, import_plan_t), Exec::Worker, kBulkBody);
    r.add("/ptark/get_p_id_options", bind(c, get_p_id_options));
    r.add("/ptark/get_p_process_options", bind(c, get_p_process_options));
    r.add("/ptark/export_sap", bind(c, export_sap));
    r.add("/ptark/get_del_tark_his", bind(c, tasks::get_del_tark_his));
    r.add("/ptark/export_transfer_history", bind(c, tasks::export_transfer_history));
    r.add("/ptark/get_cur_did_from_task", bind(c, tasks::get_cur_did_from_task));
    r.add("/ptark/mul_update_tark_1", bind(c, tasks::mul_update_tark_1));
    r.add("/ptark/import_pf", bind(c, import_plan_file), Exec::Worker, kBulkBody);
    r.add("/ptark/get_pf", bind(c, get_pf));
    r.add("/ptark/del_pf", bind(c, del_pf));
    r.add("/ptark/upload", bind(c, upload_process_file), Exec::Worker, kBulkBody);
    r.add("/ptark/upload_pf", bind(c, upload_project_file), Exec::Worker, kBulkBody);
    r.add("/ptark/update_notes_1", bind(c, tasks::update_notes_1));
    r.add("/ptark/export_plan_collect", bind(c, tasks::export_plan_collect));
    r.add("/ptark/get_message", bind(c, tasks::get_message));
    r.add("/ptark/message_mark", bind(c, tasks::message_mark));
    r.add("/ptark/get_ds", bind(c, get_ds));
    r.add("/ptark/import_ds_file", bind(c, import_ds_file), Exec::Worker, kBulkBody);
    r.add("/ptark/del_ds", bind(c, del_ds));
    r.add("/ptark/upload_ds_file", bind(c, upload_ds_file), Exec::Worker, kBulkBody);
    r.add("/ptark/download_ds_file", bind(c, download_ds_file));
    r.add("/ptark/postimn", bind(c, inspection::postimn));
    r.add("/ptark/get_imn", bind(c, inspection::get_imn));
    r.add("/ptark/del_imn", bind(c, inspection::del_imn));
    r.add("/ptark/get_ibase", bind(c, inspection::get_ibase));
    r.add("/ptark/postibase", bind(c, inspection::postibase));
    r.add("/ptark/del_ibase", bind(c, inspection::del_ibase));
    r.add("/ptark/export_ibase", bind(c, inspection::export_ibase));
    r.add("/ptark/import_ibase", bind(c, inspection::import_ibase), Exec::Worker, kBulkBody);
    r.add("/ptark/get_ibase_op_history", bind(c, inspection::get_ibase_op_history));
    r.add("/ptark/get_inspection_op_history", bind(c, inspection::get_inspection_op_history));
    r.add("/ptark/export_inspection", bind(c, inspection::export_inspection));
    r.add("/ptark/get_p_name_options", bind(c, inspection::get_p_name_options));
    r.add("/ptark/post_inspection", bind(c, inspection::post_inspection));
    r.add("/ptark/get_inspection", bind(c, inspection::get_inspection));
    r.add("/ptark/del_inspection", bind(c, inspection::del_inspection));
    r.add("/ptark/get_report_multi_template", bind(c, inspection::get_report_multi_template));
    r.add("/ptark/get_ledger", bind(c, inspection::get_ledger));
    r.add("/ptark/del_ledger", bind(c, inspection::del_ledger));
    r.add("/ptark/post_report", bind(c, inspection::post_report_m), Exec::Worker, kBulkBody);
    r.add("/ptark/post_report_s", bind(c, inspection::post_report_s), Exec::Worker, kBulkBody);
    r.add("/ptark/upload_report_file", bind(c, inspection::upload_report_file), Exec::Worker, kBulkBody);
    r.add("/ptark/download_report_file", bind(c, inspection::download_report_file));
    r.add("/ptark/export_not_completed_Tark", bind(c, tasks::export_not_completed_Tark));
    r.add("/ptark/export_completed_Tark", bind(c, tasks::export_completed_Tark));
    r.add("/ptark/add_operation_log", bind(c, add_operation_log));
    r.add("/ptark/get_operation_log", bind(c, get_operation_log));
    r.add("/ptark/del_operation_log", bind(c, del_operation_log));
    r.add("/ptark/get_operation_log_user", bind(c, get_operation_log_user));
    r.add("/ptark/export_operation_log", bind(c, export_operation_log));
}

}  // namespace tark
