#pragma once
// Bulk loading of the product master and its CSV export.
#include <cstdint>
#include <string>
#include <vector>

#include "basic_data/plan_rules.h"
#include "basic_data/products.h"
#include "core/context.h"
#include "core/outcome.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::basic_data {

struct import_plan_t_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<plan_t> data;  // an `id` sent with an element is replaced by the look-up
    TARK_JSON_FIELDS(json::F("opuser", &import_plan_t_Req::opuser),
                     json::F("opuser_uuid", &import_plan_t_Req::opuser_uuid), json::F("data", &import_plan_t_Req::data))
};

struct import_plan_t_resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &import_plan_t_resp::r), json::F("err_text", &import_plan_t_resp::err_text))
};

struct import_p_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<p_sap_ref> data;  // only p_id and p_name are used
    TARK_JSON_FIELDS(json::F("opuser", &import_p_Req::opuser), json::F("opuser_uuid", &import_p_Req::opuser_uuid),
                     json::F("data", &import_p_Req::data))
};

struct import_p_resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &import_p_resp::r))
};

struct exportTarkResp {
    std::string fileId;
    TARK_JSON_FIELDS(json::F("fileId", &exportTarkResp::fileId))
};

// The 72 headers of the product CSV: "产品编号", "产品名称", "工序1", "工时1" ... "工序35", "工时35".
const std::vector<std::string>& product_csv_headers();

// Checks every plan of `q` (1 with the err_text of the first that fails, nothing written), then
// writes each over the product of its number or as a new one, each statement by itself: done, or
// -1 when a statement failed (a failed look-up writes nothing, a failed write keeps the rows
// written before it).
core::Outcome import_plans(core::Context& ctx, const import_plan_t_Req& q);
// Writes the names of each element over the product of its number or as a new one, each statement
// by itself, keeping the rows before a failure: done, or -1 failed.
core::Outcome import_products(core::Context& ctx, const std::vector<p_sap_ref>& data);

void import_plan_t(core::Context& ctx, const http::Request& req, http::Response& res);
void import_p(core::Context& ctx, const http::Request& req, http::Response& res);
void export_sap(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::basic_data
