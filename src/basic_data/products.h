#pragma once
// The product master: products with their process steps.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basic_data/plan_rules.h"
#include "core/context.h"
#include "core/outcome.h"
#include "platform/db/db.h"
#include "platform/db/where.h"
#include "platform/http/http.h"
#include "platform/json/json.h"
#include "platform/json/record.h"

namespace tark::basic_data {

// The texts of the product-row statements that the product screen and the imports both run, each
// declared where it runs with its own name and echo.
inline constexpr std::string_view kProductIdText = "select [ID] from [sap] where [p_id]=?";
inline constexpr std::string_view kInsertProductText = "insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)";
inline constexpr std::string_view kUpdateProductText = "update [sap] set [p_id]=?,[p_name]=?,[data]=? where [ID]=?";

// The product name of a product number, and whether the product exists. With several rows of one
// number the last row returned wins.
struct PInfo {
    std::string name;
    bool found = false;
};
PInfo get_p_info(const core::Context& ctx, const std::string& p_id);

// One product as the administration screens see it: keys "id", "p_id", "p_name", then "P1",
// "P1_t" ... "P35", "P35_t". Its 70 step keys have no member each, so it is encoded and decoded
// by hand below, by the same rules as every record.
struct p_sap {
    int64_t ID = 0;
    std::string P_id;
    std::string P_name;
    StepColumns steps;
};
void write_p_sap(json::Writer& w, const p_sap& p);
std::string encode_p_sap(const p_sap& p);
// Keys without regard to case, unknown keys ignored, a wrong-typed value leaves its field;
// answers false (and leaves `out` as it was) for a text that is not a JSON object.
bool decode_p_sap(std::string_view text, p_sap& out);

// A p_sap in a request that uses only its id, number and name (deletes and the name import).
struct p_sap_ref {
    int64_t ID = 0;
    std::string P_id;
    std::string P_name;
    TARK_JSON_FIELDS(json::F("id", &p_sap_ref::ID), json::F("p_id", &p_sap_ref::P_id),
                     json::F("p_name", &p_sap_ref::P_name))
};

struct get_p_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_id;
    std::string p_name;
    int64_t index = 0;
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_p_Req::opuser), json::F("opuser_uuid", &get_p_Req::opuser_uuid),
                     json::F("p_id", &get_p_Req::p_id), json::F("p_name", &get_p_Req::p_name),
                     json::F("index", &get_p_Req::index), json::F("count", &get_p_Req::count))
};

struct get_p_Resp {
    std::vector<p_sap> data;  // null when empty
    int64_t total = 0;
};
std::string encode_get_p_resp(const get_p_Resp& r);

struct post_p_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    std::string p_id;
    std::string p_name;
    int64_t oper_type = 0;  // 1 add, 2 update
    StepColumns steps;
};
bool decode_post_p_req(std::string_view text, post_p_req& out);

struct post_p_resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &post_p_resp::r))
};

struct del_p_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<p_sap_ref> ids;
    TARK_JSON_FIELDS(json::F("opuser", &del_p_req::opuser), json::F("opuser_uuid", &del_p_req::opuser_uuid),
                     json::F("ids", &del_p_req::ids))
};

struct del_p_resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &del_p_resp::r))
};

struct get_p_id_options_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_like_id;
    TARK_JSON_FIELDS(json::F("opuser", &get_p_id_options_req::opuser),
                     json::F("opuser_uuid", &get_p_id_options_req::opuser_uuid),
                     json::F("p_like_id", &get_p_id_options_req::p_like_id))
};

struct get_p_id_options_resp {
    std::vector<std::string> data;
    TARK_JSON_FIELDS(json::F("data", &get_p_id_options_resp::data))
};

struct get_p_process_options_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_id;
    TARK_JSON_FIELDS(json::F("opuser", &get_p_process_options_req::opuser),
                     json::F("opuser_uuid", &get_p_process_options_req::opuser_uuid),
                     json::F("p_id", &get_p_process_options_req::p_id))
};

struct get_p_process_options_resp {
    std::string p_id;
    std::string p_name;
    std::vector<plan_process> data;
    TARK_JSON_FIELDS(json::F("p_id", &get_p_process_options_resp::p_id),
                     json::F("p_name", &get_p_process_options_resp::p_name),
                     json::F("data", &get_p_process_options_resp::data))
};

// The text filter of the product list and the export: [p_id] contains `p_id` and [p_name]
// contains `p_name`, each only when not empty.
db::Where sap_filter(const std::string& p_id, const std::string& p_name);
// The same as text, its values appended to `params`; "" when both are empty.
std::string sap_filter(const std::string& p_id, const std::string& p_name, db::Params& params);

// The page of products `q` asks for; an empty reply when the count failed.
get_p_Resp list_products(const core::Context& ctx, const get_p_Req& q);
// Adds (oper_type 1) or updates (2) the product of `q`: done, 1 when an added number exists
// already, -1 for a failed statement, an update without id or any other oper_type.
core::Outcome save_product(const core::Context& ctx, const post_p_req& q);
// Deletes the products of `q.ids` one by one, logged as del_p's; the first failure stops the rest.
core::Outcome delete_products(const core::Context& ctx, const del_p_req& q);
// The product numbers containing `q.p_like_id`, newest row first; none when the statement failed.
void list_product_ids(const core::Context& ctx, const get_p_id_options_req& q, get_p_id_options_resp& resp);
// The usable steps of the plan stored for `p_id`, with the names the plan was written with;
// empty when the statement failed.
get_p_process_options_resp product_steps(const core::Context& ctx, const std::string& p_id);

void get_p(core::Context& ctx, const http::Request& req, http::Response& res);
void post_p(core::Context& ctx, const http::Request& req, http::Response& res);
void del_p(core::Context& ctx, const http::Request& req, http::Response& res);
void get_p_id_options(core::Context& ctx, const http::Request& req, http::Response& res);
void get_p_process_options(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::basic_data
