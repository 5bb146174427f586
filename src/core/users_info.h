#pragma once
#include <cstdint>
#include <string>

#include "platform/json/record.h"

namespace tark::core {

// One user as read from `user`. Travels as JSON only in the user list.
struct useInfo {
    int32_t Userid = 0;
    std::string Username;
    std::string Password;
    std::string RoleName;
    int32_t RoleId = 0;
    std::string Department;
    int32_t DepartmentId = 0;
    std::string State;
    TARK_JSON_FIELDS(json::F("userid", &useInfo::Userid), json::F("username", &useInfo::Username),
                     json::F("password", &useInfo::Password), json::F("rolename", &useInfo::RoleName),
                     json::F("roleid", &useInfo::RoleId), json::F("department", &useInfo::Department),
                     json::F("departmentid", &useInfo::DepartmentId), json::F("state", &useInfo::State))
};

// The reply of write operations.
struct CommonResp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &CommonResp::r))
};

// "状态1" marks an active user.
inline constexpr const char* kActiveState = "状态1";

}  // namespace tark::core
