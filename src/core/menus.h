#pragma once
// The front end's menu, by the caller's department and role.
#include <string>
#include <vector>

#include "core/context.h"
#include "core/users_info.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::core {

struct GetMenuReq {
    std::string username;
    std::string uuid;
    TARK_JSON_FIELDS(json::F("username", &GetMenuReq::username), json::F("uuid", &GetMenuReq::uuid))
};

// A group's icon: two SVG path data texts.
struct Svg {
    std::string first;
    std::string second;
    TARK_JSON_FIELDS(json::F("first", &Svg::first), json::F("second", &Svg::second))
};

struct menuItem {
    std::string title;
    std::string index;  // the front-end page path
    std::string key;    // equal to index
    TARK_JSON_FIELDS(json::F("title", &menuItem::title), json::F("index", &menuItem::index),
                     json::F("key", &menuItem::key))
};

struct GetMenuRespData {
    std::string title;
    std::string classname;  // always empty
    Svg svg;
    std::string index;  // the group number
    std::string key;    // equal to index
    std::vector<menuItem> items;
    TARK_JSON_FIELDS(json::F("title", &GetMenuRespData::title), json::F("classname", &GetMenuRespData::classname),
                     json::F("svg", &GetMenuRespData::svg), json::F("index", &GetMenuRespData::index),
                     json::F("key", &GetMenuRespData::key), json::F("items", &GetMenuRespData::items))
};

struct GetMenuResp {
    std::vector<GetMenuRespData> data;
    TARK_JSON_FIELDS(json::F("data", &GetMenuResp::data))
};

// The four icons: A production plan and quality inspection, B basic data, C user management,
// D the log (its two texts are the same).
Svg menu_icon(char which);

// The groups of a user of department 9 (quality inspection).
std::vector<GetMenuRespData> get_menu_9(const useInfo& u);
// The groups of any user: department 9 through get_menu_9, every other department here.
std::vector<GetMenuRespData> menu_for(const useInfo& u);

void getMenu(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
