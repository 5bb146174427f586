#pragma once
// Bulk imports of tasks (/ptark/importTark) and of pre-plans (/ptark/importPreTark), and the two
// routes that name the import templates lying in the `file` directory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct importTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<tark> data;  // one element per imported row
    TARK_JSON_FIELDS(json::F("opuser", &importTarkReq::opuser), json::F("opuser_uuid", &importTarkReq::opuser_uuid),
                     json::F("data", &importTarkReq::data))
};

struct import_tark_resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &import_tark_resp::r), json::F("err_text", &import_tark_resp::err_text))
};

struct download_template_file_Req {
    std::string opuser;
    std::string opuser_uuid;
    TARK_JSON_FIELDS(json::F("opuser", &download_template_file_Req::opuser),
                     json::F("opuser_uuid", &download_template_file_Req::opuser_uuid))
};

struct download_template_file_Resp {
    std::string fileId;
    TARK_JSON_FIELDS(json::F("fileId", &download_template_file_Resp::fileId))
};

// The template files, installed in the `file` directory under the program directory.
inline constexpr const char* kTaskTemplate = "导入生产计划.csv";
inline constexpr const char* kPrePlanTemplate = "导入前置生产计划.csv";

// Row checks of the imports, without the database.
// A quantity of digits only, at most 9999.
bool import_quantity_ok(std::string_view total_num);
// An RDM number once every "#" is gone: a whole number from 1 to 9999999.
bool import_rdm_ok(std::string_view rdm_id);
std::string without_hashes(std::string_view text);
// The demand date's midnight as a local time text, when the date has three parts once "-" is read
// as "/"; nullopt when it has another number of parts (such a date is not checked).
std::optional<std::string> demand_midnight_text(std::string_view demand_date);
// The stored form of a demand date: YYYY/MM/DD when it has three parts, else as sent.
std::string normalized_demand_date(std::string_view demand_date);

void importTark(core::Context& ctx, const http::Request& req, http::Response& res);
void importPreTark(core::Context& ctx, const http::Request& req, http::Response& res);
void download_template_file(core::Context& ctx, const http::Request& req, http::Response& res);
void download_pre_template_file(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
