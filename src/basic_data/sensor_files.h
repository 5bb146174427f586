#pragma once
// Directional-sensor data files: one row of `ds_file` and one stored file in upload_ds/ per product
// serial, with their import, list, delete, upload and download.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basic_data/program_files.h"
#include "core/context.h"
#include "core/outcome.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::basic_data {

struct ds_file {
    int32_t ID = 0;
    std::string P_id;
    std::string P_name;
    std::string Serial_num;
    std::string File;
    std::string Archive_user;
    std::string Archive_time;
    TARK_JSON_FIELDS(json::F("id", &ds_file::ID), json::F("p_id", &ds_file::P_id), json::F("p_name", &ds_file::P_name),
                     json::F("serial_num", &ds_file::Serial_num), json::F("file", &ds_file::File),
                     json::F("archive_user", &ds_file::Archive_user), json::F("archive_time", &ds_file::Archive_time))
};

// One imported product serial.
struct ds_info {
    std::string P_id;
    std::string P_name;
    std::string Serial_num;
    TARK_JSON_FIELDS(json::F("p_id", &ds_info::P_id), json::F("p_name", &ds_info::P_name),
                     json::F("serial_num", &ds_info::Serial_num))
};

struct get_ds_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_id;
    std::string p_name;
    int64_t index = 0;  // the list is not paged
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_ds_req::opuser), json::F("opuser_uuid", &get_ds_req::opuser_uuid),
                     json::F("p_id", &get_ds_req::p_id), json::F("p_name", &get_ds_req::p_name),
                     json::F("index", &get_ds_req::index), json::F("count", &get_ds_req::count))
};

struct get_ds_resp {
    std::optional<std::vector<ds_file>> data{std::in_place};  // [] when there is no row
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_ds_resp::data), json::F("total", &get_ds_resp::total))
};

struct import_ds_file_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<ds_info> data;
    TARK_JSON_FIELDS(json::F("opuser", &import_ds_file_Req::opuser),
                     json::F("opuser_uuid", &import_ds_file_Req::opuser_uuid),
                     json::F("data", &import_ds_file_Req::data))
};

struct import_ds_file_Resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &import_ds_file_Resp::r), json::F("err_text", &import_ds_file_Resp::err_text))
};

struct del_ds_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<ds_file> ids;  // only `id` of each is used
    TARK_JSON_FIELDS(json::F("opuser", &del_ds_req::opuser), json::F("opuser_uuid", &del_ds_req::opuser_uuid),
                     json::F("ids", &del_ds_req::ids))
};

struct del_ds_resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &del_ds_resp::r), json::F("err_text", &del_ds_resp::err_text))
};

// The stored name a download asks for: the form value `id` (multipart or URL-encoded body, else
// the query) reduced to a plain file name; "" when nothing inside upload_ds/ is named.
std::string download_ds_name(const http::Request& req);

// The sensor data files whose product number and name contain those of `q`, newest first, not
// paged, with their number; none when the statement failed.
void list_sensor_files(const core::Context& ctx, const get_ds_req& q, get_ds_resp& resp);
// Writes each element over the row of its product and serial, or as a new row; the first failure
// stops the rest.
core::Outcome import_sensor_rows(const core::Context& ctx, const std::vector<ds_info>& data);
// Deletes the rows of `q.ids` one by one, logged as del_ds's; the first failure stops the rest.
core::Outcome delete_sensor_rows(const core::Context& ctx, const del_ds_req& q);

void get_ds(core::Context& ctx, const http::Request& req, http::Response& res);
void import_ds_file(core::Context& ctx, const http::Request& req, http::Response& res);
void del_ds(core::Context& ctx, const http::Request& req, http::Response& res);
void upload_ds_file(core::Context& ctx, const http::Request& req, http::Response& res);
void download_ds_file(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::basic_data
