#pragma once
// The accounts in `user`: administrators add, change, delete and list them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/users_info.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::core {

// Role id of a role name: "管理员" 1, "审核员" 3, "查询" 4, any other text 2 (exact texts).
int32_t role_id_of(std::string_view role);
// Department id of a department name, 1 "生产" to 9 "质量检验"; nullopt for any other text.
std::optional<int32_t> department_id_of(std::string_view department);

struct PostUserReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    std::string username;
    std::string password;
    std::string role;
    std::string department;
    int64_t oper_type = 0;  // 1 add, 2 update, 3 delete
    std::string state;
    TARK_JSON_FIELDS(json::F("opuser", &PostUserReq::opuser), json::F("opuser_uuid", &PostUserReq::opuser_uuid),
                     json::F("id", &PostUserReq::id), json::F("username", &PostUserReq::username),
                     json::F("password", &PostUserReq::password), json::F("role", &PostUserReq::role),
                     json::F("department", &PostUserReq::department), json::F("oper_type", &PostUserReq::oper_type),
                     json::F("state", &PostUserReq::state))
};
using PostUserResp = CommonResp;

struct getUsersReq {
    std::string opuser;
    std::string opuser_uuid;
    std::string id;  // a fragment of a user name, not an id
    int64_t index = 0;
    int64_t count = 0;
    TARK_JSON_FIELDS(json::F("opuser", &getUsersReq::opuser), json::F("opuser_uuid", &getUsersReq::opuser_uuid),
                     json::F("id", &getUsersReq::id), json::F("index", &getUsersReq::index),
                     json::F("count", &getUsersReq::count))
};

struct GetUsersResp {
    std::vector<useInfo> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &GetUsersResp::data), json::F("total", &GetUsersResp::total))
};

struct getUserNamesReq {
    std::string opuser;
    std::string opuser_uuid;
    TARK_JSON_FIELDS(json::F("opuser", &getUserNamesReq::opuser), json::F("opuser_uuid", &getUserNamesReq::opuser_uuid))
};

struct usernams {
    std::string value;
    std::string label;
    TARK_JSON_FIELDS(json::F("value", &usernams::value), json::F("label", &usernams::label))
};

struct getUserNamesResp {
    std::vector<usernams> names;
    TARK_JSON_FIELDS(json::F("names", &getUserNamesResp::names))
};

void postUser(Context& ctx, const http::Request& req, http::Response& res);
void getUsers(Context& ctx, const http::Request& req, http::Response& res);
void getUserNames(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
