#pragma once
// The operation log: entries the front end reports, listed, deleted and exported by administrators.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::core {

// The one name of the export file in "file"; the export-file sweeper never removes it.
inline constexpr const char* kOperationLogExportName = "export_operation_log.csv";

// The user-name filter "('a','b')": the names it lists, each in single quotes, separated by
// commas, in parentheses; blanks around names and parentheses are allowed and a doubled single
// quote inside a name stands for one quote. An empty text is no filter (an empty list). nullopt
// when the text is no such list ("()" included).
std::optional<std::vector<std::string>> parse_user_filter(std::string_view text);

struct AddOperationLogReq {
    std::string opuser;
    std::string opuser_uuid;
    std::string operation;
    TARK_JSON_FIELDS(json::F("opuser", &AddOperationLogReq::opuser),
                     json::F("opuser_uuid", &AddOperationLogReq::opuser_uuid),
                     json::F("operation", &AddOperationLogReq::operation))
};

struct AddOperationLogResp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &AddOperationLogResp::r))
};

// The list and the export.
struct GetOperationLogReq {
    std::string opuser;
    std::string opuser_uuid;
    std::string username;  // the user-name filter
    int64_t index = 0;
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &GetOperationLogReq::opuser),
                     json::F("opuser_uuid", &GetOperationLogReq::opuser_uuid),
                     json::F("username", &GetOperationLogReq::username), json::F("index", &GetOperationLogReq::index),
                     json::F("count", &GetOperationLogReq::count))
};

struct LogInfo {
    int64_t id = 0;
    std::string username;
    std::string operation;
    std::string operation_time;
    TARK_JSON_FIELDS(json::F("id", &LogInfo::id), json::F("username", &LogInfo::username),
                     json::F("operation", &LogInfo::operation), json::F("operation_time", &LogInfo::operation_time))
};

struct GetOperationLogResp {
    std::vector<LogInfo> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &GetOperationLogResp::data), json::F("total", &GetOperationLogResp::total))
};

struct DelOperationLogReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    TARK_JSON_FIELDS(json::F("opuser", &DelOperationLogReq::opuser),
                     json::F("opuser_uuid", &DelOperationLogReq::opuser_uuid), json::F("id", &DelOperationLogReq::id))
};

struct DelOperationLogResp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &DelOperationLogResp::r))
};

struct GetOperationLogUserResp {
    int32_t r = 0;
    std::vector<std::string> data;
    TARK_JSON_FIELDS(json::F("r", &GetOperationLogUserResp::r), json::F("data", &GetOperationLogUserResp::data))
};

struct download_file_Resp {
    std::string fileId;
    TARK_JSON_FIELDS(json::F("fileId", &download_file_Resp::fileId))
};

void add_operation_log(Context& ctx, const http::Request& req, http::Response& res);
void get_operation_log(Context& ctx, const http::Request& req, http::Response& res);
void del_operation_log(Context& ctx, const http::Request& req, http::Response& res);
void get_operation_log_user(Context& ctx, const http::Request& req, http::Response& res);
void export_operation_log(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
