#pragma once
// Inspection templates (one item list per product model, table inspection_template): save,
// list, delete and export; and the two change histories with their writers and lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/users_info.h"
#include "inspection/inspection_records.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::inspection {

struct post_inspection_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_name;
    std::vector<Inspection_info> data;  // stored as the text "null" when absent or empty
    TARK_JSON_FIELDS(json::F("opuser", &post_inspection_req::opuser),
                     json::F("opuser_uuid", &post_inspection_req::opuser_uuid),
                     json::F("p_name", &post_inspection_req::p_name), json::F("data", &post_inspection_req::data))
};

struct get_inspection_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t index = 0;
    int64_t count = 0;
    std::string p_name;
    TARK_JSON_FIELDS(json::F("opuser", &get_inspection_req::opuser),
                     json::F("opuser_uuid", &get_inspection_req::opuser_uuid),
                     json::F("index", &get_inspection_req::index), json::F("count", &get_inspection_req::count),
                     json::F("p_name", &get_inspection_req::p_name))
};

struct get_inspection_resp_d {
    int64_t id = 0;
    std::string p_name;
    std::vector<Inspection_info> data;
    TARK_JSON_FIELDS(json::F("id", &get_inspection_resp_d::id), json::F("p_name", &get_inspection_resp_d::p_name),
                     json::F("data", &get_inspection_resp_d::data))
};

struct get_inspection_resp {
    int64_t total = 0;
    std::vector<get_inspection_resp_d> data;
    TARK_JSON_FIELDS(json::F("total", &get_inspection_resp::total), json::F("data", &get_inspection_resp::data))
};

struct del_inspection_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<get_inspection_resp_d> ids;  // only id is used
    TARK_JSON_FIELDS(json::F("opuser", &del_inspection_req::opuser),
                     json::F("opuser_uuid", &del_inspection_req::opuser_uuid), json::F("ids", &del_inspection_req::ids))
};

struct get_ibase_op_history_resp {
    std::vector<ibase_op_history> data;
    TARK_JSON_FIELDS(json::F("data", &get_ibase_op_history_resp::data))
};

// The stored text of a template: the JSON list of its items, "null" for none.
std::string encode_items(const std::vector<Inspection_info>& items);
// Decodes a stored template text over `items`: a JSON list replaces them, "null" empties them,
// and anything else (not JSON, not a list) leaves them as they were and answers false.
bool decode_items_into(std::string_view text, std::vector<Inspection_info>& items);
// The items of one stored text, none when it is not a JSON list.
std::vector<Inspection_info> decode_items(std::string_view text);

// The CSV export of a template: 7 titles and a pair per result column, where the width is the
// largest result count of any item; each item's row has only its own results, unpadded.
size_t widest_results(const std::vector<Inspection_info>& items);
std::vector<std::string> template_csv_header(size_t result_columns);
std::vector<std::string> template_csv_row(const Inspection_info& item);

// The current local time as YYYY-MM-DD hh:mm:ss.
std::string get_now_string(const core::Context& ctx);

// The two history writers: stamp the entry with the time it is stored and insert it into
// ibase_op_history or inspection_op_history. A failed insert is logged and the entry dropped.
void do_ibase_op_history(core::Context& ctx, ibase_op_history entry);
void do_inspection_op_history(core::Context& ctx, ibase_op_history entry);

void post_inspection(core::Context& ctx, const http::Request& req, http::Response& res);
void get_inspection(core::Context& ctx, const http::Request& req, http::Response& res);
void del_inspection(core::Context& ctx, const http::Request& req, http::Response& res);
void export_inspection(core::Context& ctx, const http::Request& req, http::Response& res);
void get_ibase_op_history(core::Context& ctx, const http::Request& req, http::Response& res);
void get_inspection_op_history(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::inspection
