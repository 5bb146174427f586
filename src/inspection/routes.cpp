// The routes of quality inspection.
#include "core/area_routes.h"
#include "inspection/names_basis.h"
#include "inspection/report_files.h"
#include "inspection/reports.h"
#include "inspection/templates.h"

namespace tark::inspection {

namespace {
using http::Exec;
// Each entry pairs a path with its handler and the way its body is read, and some also give an
// execution mode. The report submissions read bulk bodies and run in bulk because one may name
// thousands of serials; the deletes run in bulk only when large. /ptark/post_report is served by
// the multi-unit handler post_report_m.
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/postimn", postimn, core::Body::Json},
    {"/ptark/get_imn", get_imn, core::Body::Json},
    {"/ptark/del_imn", del_imn, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/get_ibase", get_ibase, core::Body::Json},
    {"/ptark/postibase", postibase, core::Body::Json},
    {"/ptark/del_ibase", del_ibase, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/export_ibase", export_ibase, core::Body::Json, Exec::Bulk},
    {"/ptark/import_ibase", import_ibase, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/get_ibase_op_history", get_ibase_op_history, core::Body::Json},
    {"/ptark/get_inspection_op_history", get_inspection_op_history, core::Body::Json},
    {"/ptark/export_inspection", export_inspection, core::Body::Json, Exec::Bulk},
    {"/ptark/get_p_name_options", get_p_name_options, core::Body::Json},
    {"/ptark/post_inspection", post_inspection, core::Body::Json},
    {"/ptark/get_inspection", get_inspection, core::Body::Json},
    {"/ptark/del_inspection", del_inspection, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/get_report_multi_template", get_report_multi_template, core::Body::Json},
    {"/ptark/get_ledger", get_ledger, core::Body::Json},
    {"/ptark/del_ledger", del_ledger, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/post_report", post_report_m, core::Body::Bulk, Exec::Bulk},
    {"/ptark/post_report_s", post_report_s, core::Body::Bulk, Exec::Bulk},
    {"/ptark/upload_report_file", upload_report_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/download_report_file", download_report_file, core::Body::Json},
};
}  // namespace

// kRoutes has static storage, so the returned list stays valid for the whole run.
core::RouteList routes() { return kRoutes; }

}  // namespace tark::inspection
