/*
 * These are the JSON records of the staff and buyer routes, and each TARK_JSON_FIELDS names the
 * keys a record is read from and written to. The list requests carry the caller's name and session
 * identifier, name or group filters, and the page index and count; their responses carry that
 * page's rows and the total. The write requests carry the caller, the row ID and oper_type, which
 * together pick an insert, update or delete. The list routes need a logged-in caller and the write
 * routes need a system user.
 */
#pragma once
// Production-group staff (`puser`) and buyers (`user_buyer`): named on tasks, never logged in.
// Any logged-in user lists them; administrators write them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::core {

struct p_user {
    // This is the row's ID column.
    int32_t userid = 0;
    std::string pusername;
    std::string group_name;
    std::string produce_plan;  // column p_process, stored and answered as the client sent it
    TARK_JSON_FIELDS(json::F("userid", &p_user::userid), json::F("pusername", &p_user::pusername),
                     json::F("group_name", &p_user::group_name), json::F("produce_plan", &p_user::produce_plan))
};

struct b_user {
    int32_t userid = 0;
    // This is the buyer table's username column.
    std::string busername;
    TARK_JSON_FIELDS(json::F("userid", &b_user::userid), json::F("busername", &b_user::busername))
};

struct get_p_user_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::string puser;  // name filter
    // Index and count are passed to ListQuery as the page to read.
    int64_t index = 0;
    int64_t count = 0;
    std::string group_name_v;  // group filter
    TARK_JSON_FIELDS(json::F("opuser", &get_p_user_Req::opuser), json::F("opuser_uuid", &get_p_user_Req::opuser_uuid),
                     json::F("puser", &get_p_user_Req::puser), json::F("index", &get_p_user_Req::index),
                     json::F("count", &get_p_user_Req::count), json::F("group_name_v", &get_p_user_Req::group_name_v))
};

struct get_p_user_Resp {
    std::vector<p_user> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_p_user_Resp::data), json::F("total", &get_p_user_Resp::total))
};

struct post_p_user_req {
    std::string opuser;
    std::string opuser_uuid;
    // It must be nonzero for an update or delete, or the write fails without touching the table.
    // An add ignores it.
    int64_t id = 0;
    std::string pusername;
    std::string group_name;
    int64_t oper_type = 0;  // 1 add, 2 update, 3 delete
    std::string produce_plan;
    TARK_JSON_FIELDS(json::F("opuser", &post_p_user_req::opuser), json::F("opuser_uuid", &post_p_user_req::opuser_uuid),
                     json::F("id", &post_p_user_req::id), json::F("pusername", &post_p_user_req::pusername),
                     json::F("group_name", &post_p_user_req::group_name),
                     json::F("oper_type", &post_p_user_req::oper_type),
                     json::F("produce_plan", &post_p_user_req::produce_plan))
};

struct post_p_user_resp {
    // It is 0 when written, 1 when an add names a name already present, and -1 otherwise.
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &post_p_user_resp::r))
};

struct get_b_user_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::string buser;  // name filter
    int64_t index = 0;
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_b_user_Req::opuser), json::F("opuser_uuid", &get_b_user_Req::opuser_uuid),
                     json::F("buser", &get_b_user_Req::buser), json::F("index", &get_b_user_Req::index),
                     json::F("count", &get_b_user_Req::count))
};

struct get_b_user_Resp {
    std::vector<b_user> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_b_user_Resp::data), json::F("total", &get_b_user_Resp::total))
};

struct post_b_user_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    std::string busername;
    // It uses the same codes as the staff request: 1 add, 2 update, 3 delete; any other value
    // fails.
    int64_t oper_type = 0;
    TARK_JSON_FIELDS(json::F("opuser", &post_b_user_req::opuser), json::F("opuser_uuid", &post_b_user_req::opuser_uuid),
                     json::F("id", &post_b_user_req::id), json::F("busername", &post_b_user_req::busername),
                     json::F("oper_type", &post_b_user_req::oper_type))
};

struct post_b_user_resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &post_b_user_resp::r))
};

// The list handlers print a refusal for a caller who is not logged in.
void getpUsers(Context& ctx, const http::Request& req, http::Response& res);
// Only a caller who passes the system-user check may write.
void postpUser(Context& ctx, const http::Request& req, http::Response& res);
void getbUsers(Context& ctx, const http::Request& req, http::Response& res);
void postbUser(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
