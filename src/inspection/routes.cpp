// The routes of quality inspection.
#include "core/area_routes.h"
#include "inspection/names_basis.h"
#include "inspection/report_files.h"
#include "inspection/reports.h"
#include "inspection/templates.h"

namespace tark::inspection {

namespace {
constexpr AreaRoute kRoutes[] = {
    {"/ptark/postimn", postimn, Body::Json, "add or update an inspection name"},
    {"/ptark/get_imn", get_imn, Body::Json, "page of inspection names"},
    {"/ptark/del_imn", del_imn, Body::Json, "delete inspection names"},
    {"/ptark/get_ibase", get_ibase, Body::Json, "page of the inspection basis"},
    {"/ptark/postibase", postibase, Body::Json, "add or update an inspection basis"},
    {"/ptark/del_ibase", del_ibase, Body::Json, "delete inspection basis rows"},
    {"/ptark/export_ibase", export_ibase, Body::Json, "inspection basis as CSV"},
    {"/ptark/import_ibase", import_ibase, Body::Bulk, "import the inspection basis"},
    {"/ptark/get_ibase_op_history", get_ibase_op_history, Body::Json, "change history of the basis"},
    {"/ptark/get_inspection_op_history", get_inspection_op_history, Body::Json, "change history of templates"},
    {"/ptark/export_inspection", export_inspection, Body::Json, "inspection templates as CSV"},
    {"/ptark/get_p_name_options", get_p_name_options, Body::Json, "product names matching a text"},
    {"/ptark/post_inspection", post_inspection, Body::Json, "add or update an inspection template"},
    {"/ptark/get_inspection", get_inspection, Body::Json, "page of inspection templates"},
    {"/ptark/del_inspection", del_inspection, Body::Json, "delete inspection templates"},
    {"/ptark/get_report_multi_template", get_report_multi_template, Body::Json, "templates for a report form"},
    {"/ptark/get_ledger", get_ledger, Body::Json, "page of the report ledger"},
    {"/ptark/del_ledger", del_ledger, Body::Json, "delete reports from the ledger"},
    {"/ptark/post_report", post_report_m, Body::Bulk, "submit a report of several units"},
    {"/ptark/post_report_s", post_report_s, Body::Bulk, "submit a report of one unit"},
    {"/ptark/upload_report_file", upload_report_file, Body::Bulk, "upload a report attachment"},
    {"/ptark/download_report_file", download_report_file, Body::Json, "download a report PDF"},
};
}  // namespace

RouteList routes() { return kRoutes; }

}  // namespace tark::inspection
