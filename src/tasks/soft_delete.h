#pragma once
// Soft delete of tasks (/ptark/delTark) and pre-plans (/ptark/delPreTark): the row is only marked,
// and a note of who deleted it and when goes into `del_history`, read back by
// /ptark/get_del_tark_his.
#include <cstdint>
#include <string>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::tasks {

struct DelTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    TARK_JSON_FIELDS(json::F("opuser", &DelTarkReq::opuser), json::F("opuser_uuid", &DelTarkReq::opuser_uuid),
                     json::F("id", &DelTarkReq::id))
};

struct DelTarkResp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &DelTarkResp::r))
};

struct get_del_tark_his_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_del_tark_his_req::opuser),
                     json::F("opuser_uuid", &get_del_tark_his_req::opuser_uuid),
                     json::F("id", &get_del_tark_his_req::id))
};

struct get_del_tark_his_resp {
    std::string data;
    TARK_JSON_FIELDS(json::F("data", &get_del_tark_his_resp::data))
};

inline constexpr const char* kNoDeletion = "无删除记录";

// "<time> <user>删除了序号<id>生产计划记录", the same for tasks and pre-plans.
std::string deletion_note(const std::string& time_text, const std::string& user, int64_t id);

void delTark(core::Context& ctx, const http::Request& req, http::Response& res);
void delPreTark(core::Context& ctx, const http::Request& req, http::Response& res);
void get_del_tark_his(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
