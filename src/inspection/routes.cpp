// The routes of quality inspection.
#include "core/area_routes.h"
#include "inspection/names_basis.h"
#include "inspection/report_files.h"
#include "inspection/reports.h"
#include "inspection/templates.h"

namespace tark::inspection {

namespace {
using http::Exec;
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/postimn", postimn, core::Body::Json, "add or update an inspection name"},
    {"/ptark/get_imn", get_imn, core::Body::Json, "page of inspection names"},
    {"/ptark/del_imn", del_imn, core::Body::Json, "delete inspection names", Exec::BulkIfLarge},
    {"/ptark/get_ibase", get_ibase, core::Body::Json, "page of the inspection basis"},
    {"/ptark/postibase", postibase, core::Body::Json, "add or update an inspection basis"},
    {"/ptark/del_ibase", del_ibase, core::Body::Json, "delete inspection basis rows", Exec::BulkIfLarge},
    {"/ptark/export_ibase", export_ibase, core::Body::Json, "inspection basis as CSV", Exec::Bulk},
    {"/ptark/import_ibase", import_ibase, core::Body::Bulk, "import the inspection basis", Exec::BulkIfLarge},
    {"/ptark/get_ibase_op_history", get_ibase_op_history, core::Body::Json, "change history of the basis"},
    {"/ptark/get_inspection_op_history", get_inspection_op_history, core::Body::Json, "change history of templates"},
    {"/ptark/export_inspection", export_inspection, core::Body::Json, "inspection templates as CSV", Exec::Bulk},
    {"/ptark/get_p_name_options", get_p_name_options, core::Body::Json, "product names matching a text"},
    {"/ptark/post_inspection", post_inspection, core::Body::Json, "add or update an inspection template"},
    {"/ptark/get_inspection", get_inspection, core::Body::Json, "page of inspection templates"},
    {"/ptark/del_inspection", del_inspection, core::Body::Json, "delete inspection templates", Exec::BulkIfLarge},
    {"/ptark/get_report_multi_template", get_report_multi_template, core::Body::Json, "templates for a report form"},
    {"/ptark/get_ledger", get_ledger, core::Body::Json, "page of the report ledger"},
    {"/ptark/del_ledger", del_ledger, core::Body::Json, "delete reports from the ledger", Exec::BulkIfLarge},
    {"/ptark/post_report", post_report_m, core::Body::Bulk, "submit a report of several units", Exec::Bulk},
    {"/ptark/post_report_s", post_report_s, core::Body::Bulk, "submit a report of one unit", Exec::Bulk},
    {"/ptark/upload_report_file", upload_report_file, core::Body::Bulk, "upload a report attachment",
     Exec::BulkIfLarge},
    {"/ptark/download_report_file", download_report_file, core::Body::Json, "download a report PDF"},
};
}  // namespace

core::RouteList routes() { return kRoutes; }

}  // namespace tark::inspection
