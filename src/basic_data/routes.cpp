// The routes of the basic data: products, product imports and export, program files, sensor files.
#include "basic_data/product_import.h"
#include "basic_data/products.h"
#include "basic_data/program_files.h"
#include "basic_data/sensor_files.h"
#include "core/area_routes.h"

namespace tark::basic_data {

namespace {
using http::Exec;
constexpr core::AreaRoute kRoutes[] = {
    {"/ptark/get_p", get_p, core::Body::Json, "page of products with their process steps"},
    {"/ptark/post_p", post_p, core::Body::Json, "add or update a product"},
    {"/ptark/del_p", del_p, core::Body::Json, "delete products", Exec::BulkIfLarge},
    {"/ptark/import_p", import_p, core::Body::Bulk, "import product ids and names from a table", Exec::BulkIfLarge},
    {"/ptark/import_plan_t", import_plan_t, core::Body::Bulk, "import products with their process steps",
     Exec::BulkIfLarge},
    {"/ptark/get_p_id_options", get_p_id_options, core::Body::Json, "product ids matching a text"},
    {"/ptark/get_p_process_options", get_p_process_options, core::Body::Json, "process steps of a product"},
    {"/ptark/export_sap", export_sap, core::Body::Json, "products as CSV", Exec::Bulk},
    {"/ptark/import_pf", import_plan_file, core::Body::Bulk, "import the program-file table", Exec::BulkIfLarge},
    {"/ptark/get_pf", get_pf, core::Body::Json, "page of program files"},
    {"/ptark/del_pf", del_pf, core::Body::Json, "delete program-file rows", Exec::BulkIfLarge},
    {"/ptark/upload", upload_process_file, core::Body::Bulk, "upload a product's process file", Exec::BulkIfLarge},
    {"/ptark/upload_pf", upload_project_file, core::Body::Bulk, "upload a product's project file", Exec::BulkIfLarge},
    {"/ptark/get_ds", get_ds, core::Body::Json, "page of sensor data files"},
    {"/ptark/import_ds_file", import_ds_file, core::Body::Bulk, "import the sensor data-file table", Exec::BulkIfLarge},
    {"/ptark/del_ds", del_ds, core::Body::Json, "delete sensor data-file rows", Exec::BulkIfLarge},
    {"/ptark/upload_ds_file", upload_ds_file, core::Body::Bulk, "upload a sensor data file", Exec::BulkIfLarge},
    {"/ptark/download_ds_file", download_ds_file, core::Body::Json, "download a sensor data file"},
};
}  // namespace

core::RouteList routes() { return kRoutes; }

}  // namespace tark::basic_data
