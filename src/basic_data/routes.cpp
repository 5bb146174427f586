// The routes of the basic data: products, product imports and export, program files, sensor files.
#include "basic_data/product_import.h"
#include "basic_data/products.h"
#include "basic_data/program_files.h"
#include "basic_data/sensor_files.h"
#include "core/area_routes.h"

namespace tark::basic_data {

namespace {
constexpr AreaRoute kRoutes[] = {
    {"/ptark/get_p", get_p, Body::Json, "page of products with their process steps"},
    {"/ptark/post_p", post_p, Body::Json, "add or update a product"},
    {"/ptark/del_p", del_p, Body::Json, "delete products"},
    {"/ptark/import_p", import_p, Body::Bulk, "import product ids and names from a table"},
    {"/ptark/import_plan_t", import_plan_t, Body::Bulk, "import products with their process steps"},
    {"/ptark/get_p_id_options", get_p_id_options, Body::Json, "product ids matching a text"},
    {"/ptark/get_p_process_options", get_p_process_options, Body::Json, "process steps of a product"},
    {"/ptark/export_sap", export_sap, Body::Json, "products as CSV"},
    {"/ptark/import_pf", import_plan_file, Body::Bulk, "import the program-file table"},
    {"/ptark/get_pf", get_pf, Body::Json, "page of program files"},
    {"/ptark/del_pf", del_pf, Body::Json, "delete program-file rows"},
    {"/ptark/upload", upload_process_file, Body::Bulk, "upload a product's process file"},
    {"/ptark/upload_pf", upload_project_file, Body::Bulk, "upload a product's project file"},
    {"/ptark/get_ds", get_ds, Body::Json, "page of sensor data files"},
    {"/ptark/import_ds_file", import_ds_file, Body::Bulk, "import the sensor data-file table"},
    {"/ptark/del_ds", del_ds, Body::Json, "delete sensor data-file rows"},
    {"/ptark/upload_ds_file", upload_ds_file, Body::Bulk, "upload a sensor data file"},
    {"/ptark/download_ds_file", download_ds_file, Body::Json, "download a sensor data file"},
};
}  // namespace

RouteList routes() { return kRoutes; }

}  // namespace tark::basic_data
