#pragma once
// Program files: the product-and-plan rows of `plan_file`, their two uploads into upload/, and the
// loop that keeps the program-file cache in step with the table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basic_data/file_cache.h"
#include "core/context.h"
#include "core/outcome.h"
#include "core/stored_files.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::basic_data {

// One imported product-and-plan row.
struct plan_info {
    std::string P_id;
    std::string P_name;
    std::string Plan_name;
    TARK_JSON_FIELDS(json::F("p_id", &plan_info::P_id), json::F("p_name", &plan_info::P_name),
                     json::F("plan_name", &plan_info::Plan_name))
};

struct get_pf_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_id;
    std::string plan_name;
    int64_t index = 0;
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_pf_Req::opuser), json::F("opuser_uuid", &get_pf_Req::opuser_uuid),
                     json::F("p_id", &get_pf_Req::p_id), json::F("plan_name", &get_pf_Req::plan_name),
                     json::F("index", &get_pf_Req::index), json::F("count", &get_pf_Req::count))
};

struct get_pf_Resp {
    std::vector<plan_file> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_pf_Resp::data), json::F("total", &get_pf_Resp::total))
};

struct import_plan_file_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<plan_info> data;
    TARK_JSON_FIELDS(json::F("opuser", &import_plan_file_Req::opuser),
                     json::F("opuser_uuid", &import_plan_file_Req::opuser_uuid),
                     json::F("data", &import_plan_file_Req::data))
};

struct import_plan_file_Resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &import_plan_file_Resp::r), json::F("err_text", &import_plan_file_Resp::err_text))
};

struct del_pf_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<plan_file> ids;  // only `id` of each is used
    TARK_JSON_FIELDS(json::F("opuser", &del_pf_req::opuser), json::F("opuser_uuid", &del_pf_req::opuser_uuid),
                     json::F("ids", &del_pf_req::ids))
};

struct del_pf_resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &del_pf_resp::r), json::F("err_text", &del_pf_resp::err_text))
};

// Reply of every upload route of the basic data: -1 when no file came, else 0.
struct upload_resp {
    int32_t ret = 0;
    TARK_JSON_FIELDS(json::F("ret", &upload_resp::ret))
};

// The cache key of a product and plan: the product number directly followed by the plan name.
inline std::string file_cache_key(std::string_view p_id, std::string_view plan_name) {
    std::string key(p_id);
    key += plan_name;
    return key;
}

// The upload reply: the JSON text followed by a line feed.
void reply_upload(http::Response& res, int32_t ret);

// Puts a change signal on file_ch without waiting; dropped when 100 are already waiting, since
// those already make the loop reload every row changed since its watermark.
void signal_file_change(core::Context& ctx);

// The storing half of an upload route: answers false once it has replied, -1 when no file came
// or its name is refused, 0 when the file could not be written.
bool save_upload(core::Context& ctx, http::Response& res, const core::UploadInput& in, const core::UploadTarget& to);

// The recording half: runs `update`, the row update of a stored upload, and signals the file
// cache. The reply is 0 either way; a failed update is logged as "<name> exec err:<error>" under
// the statement's name and signals nothing.
void record_upload(core::Context& ctx, http::Response& res, const db::Query& update, const db::Params& params);

// The page of program-file rows `q` asks for into `resp`, newest first; fails when the count or
// the page failed (`resp` then as read_list_page leaves it).
core::Outcome list_program_files(const core::Context& ctx, const get_pf_Req& q, get_pf_Resp& resp);
// Writes each element over the row of its product and plan, or as a new row; the first failure
// stops the rest.
core::Outcome import_program_rows(const core::Context& ctx, const std::vector<plan_info>& data);
// Deletes the rows of `q.ids` one by one, logged as del_pf's; the first failure stops the rest.
core::Outcome delete_program_rows(const core::Context& ctx, const del_pf_req& q);

void get_pf(core::Context& ctx, const http::Request& req, http::Response& res);
void import_plan_file(core::Context& ctx, const http::Request& req, http::Response& res);
void del_pf(core::Context& ctx, const http::Request& req, http::Response& res);
void upload_process_file(core::Context& ctx, const http::Request& req, http::Response& res);
void upload_project_file(core::Context& ctx, const http::Request& req, http::Response& res);

// One step of the cache loop (sync_file_cache): the full load until it succeeds, then one signal
// and its reload. Answers false when there was nothing to do or the full load failed, so the loop
// waits before the next step. Runs only on the loop's thread.
bool sync_file_cache_step(core::Context& ctx);

}  // namespace tark::basic_data
