// The routes of the basic data: products, product imports and export, program files, sensor files.
#include "basic_data/product_import.h"
#include "basic_data/products.h"
#include "basic_data/program_files.h"
#include "basic_data/sensor_files.h"
#include "core/area_routes.h"

namespace tark::basic_data {

namespace {
using http::Exec;
// Each entry gives a path, its handler and its body class. Entries without a fourth value take
// AreaRoute's default, Exec::Worker. Deletes, imports and uploads use Exec::BulkIfLarge, and
// export_sap always uses Exec::Bulk. Imports and uploads get the Bulk body limit, while
// download_ds_file, which only names a file, keeps the Json limit.
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/get_p", get_p, core::Body::Json},
    {"/ptark/post_p", post_p, core::Body::Json},
    {"/ptark/del_p", del_p, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/import_p", import_p, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/import_plan_t", import_plan_t, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/get_p_id_options", get_p_id_options, core::Body::Json},
    {"/ptark/get_p_process_options", get_p_process_options, core::Body::Json},
    {"/ptark/export_sap", export_sap, core::Body::Json, Exec::Bulk},
    {"/ptark/import_pf", import_plan_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/get_pf", get_pf, core::Body::Json},
    {"/ptark/del_pf", del_pf, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/upload", upload_process_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/upload_pf", upload_project_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/get_ds", get_ds, core::Body::Json},
    {"/ptark/import_ds_file", import_ds_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/del_ds", del_ds, core::Body::Json, Exec::BulkIfLarge},
    {"/ptark/upload_ds_file", upload_ds_file, core::Body::Bulk, Exec::BulkIfLarge},
    {"/ptark/download_ds_file", download_ds_file, core::Body::Json},
};
}  // namespace

// The array converts to a span over the static table, so the returned list stays valid for the
// program's life and the entries are not copied.
core::RouteList routes() { return kRoutes; }

}  // namespace tark::basic_data
