#pragma once
// The task list (/ptark/gettark) and the pre-plan list (/ptark/getPretark), with the filters the
// task exports share: the creation-date filter, the date-range reader and the department rule.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/db/where.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"

namespace tark::tasks {

using db::add_contains;
using db::Where;

// The creation-date filter: a month YY/MM, a day YY/MM/DD, or two of them joined by "-", as a
// condition on [month] and [time]; empty for any other text.
Where get_time(std::string_view text);

// A day YY/M/D or two joined by "-" as two date texts YYYY/MM/DD (from, to). `dates` holds two
// elements or none; `malformed` is set when a part does not have three pieces.
struct DateRange {
    std::vector<std::string> dates;
    bool malformed = false;
    bool has_range() const { return dates.size() == 2; }
};
DateRange get_time_ex(std::string_view text);

// The tasks a department list shows: those now in department `did` (without `if_checked`), or
// those that have been in it and left (with it). A department without a bit matches no task.
Where department_visibility(int64_t did, bool if_checked);
// With `if_del` only soft-deleted rows, without it only the others.
Where deleted_condition(bool if_del);

// Today's local date as a date text, YYYY/MM/DD.
std::string today_text(const core::Context& ctx);
// A date text as lists show it: without its first two characters when it is longer than two.
std::string shown_date(const std::string& date);
// "color: #409EFF;" for a set link, "color: #C0C4CC;" otherwise.
std::string link_color(bool set);
// The RDM number counts as set above 9999 (text that is no number counts 0).
bool rdm_is_set(const std::string& rdm_id);

struct getTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t index = 0;
    int64_t count = 0;
    std::string id;
    std::string sap_id;
    std::string pid;
    std::string pname;
    std::string conveyer;
    std::string rdm_id;
    std::string product_user;
    std::string group_name;
    std::string plan_state;
    std::string bt;
    std::string et;  // read and ignored
    std::string promise_date;
    bool if_checked = false;
    bool if_del = false;
    TARK_JSON_FIELDS(json::F("opuser", &getTarkReq::opuser), json::F("opuser_uuid", &getTarkReq::opuser_uuid),
                     json::F("index", &getTarkReq::index), json::F("count", &getTarkReq::count),
                     json::F("id", &getTarkReq::id), json::F("sap_id", &getTarkReq::sap_id),
                     json::F("pid", &getTarkReq::pid), json::F("pname", &getTarkReq::pname),
                     json::F("conveyer", &getTarkReq::conveyer), json::F("rdm_id", &getTarkReq::rdm_id),
                     json::F("product_user", &getTarkReq::product_user), json::F("group_name", &getTarkReq::group_name),
                     json::F("plan_state", &getTarkReq::plan_state), json::F("bt", &getTarkReq::bt),
                     json::F("et", &getTarkReq::et), json::F("promise_date", &getTarkReq::promise_date),
                     json::F("if_checked", &getTarkReq::if_checked), json::F("if_del", &getTarkReq::if_del))
};
using getPreTarkReq = getTarkReq;

struct getTarkResp {
    std::vector<tark> data;  // null when empty
    int64_t total = 0;
    int64_t pagecnt = 0;
    TARK_JSON_FIELDS(json::F("data", &getTarkResp::data), json::F("total", &getTarkResp::total),
                     json::F("pagecnt", &getTarkResp::pagecnt))
};

// One pre-plan as listed.
struct preTark {
    int64_t id = 0;
    std::string CreateTime;
    std::string time;
    std::string department_name;
    std::string task_id;
    std::string product_id;
    std::string product_name;
    std::string p_state;
    std::string group_name;
    std::string total_num;
    std::string demand_date;
    std::string rdm_id;
    std::string conveyer;
    std::string remarks;
    std::string is_frist_process;
    std::string is_img;
    std::string is_materials;
    std::string is_new_gauge;
    std::string promise_date;
    std::string flink_color;
    std::string redmine_color;
    std::string plan_fin_state;
    std::vector<plan_file_d> f_c;  // never filled: null
    std::vector<plan_file_d> f_x;
    bool flag1 = false;
    TARK_JSON_FIELDS(json::F("id", &preTark::id), json::F("CreateTime", &preTark::CreateTime),
                     json::F("time", &preTark::time), json::F("department_name", &preTark::department_name),
                     json::F("task_id", &preTark::task_id), json::F("product_id", &preTark::product_id),
                     json::F("product_name", &preTark::product_name), json::F("p_state", &preTark::p_state),
                     json::F("group_name", &preTark::group_name), json::F("total_num", &preTark::total_num),
                     json::F("demand_date", &preTark::demand_date), json::F("rdm_id", &preTark::rdm_id),
                     json::F("conveyer", &preTark::conveyer), json::F("remarks", &preTark::remarks),
                     json::F("is_frist_process", &preTark::is_frist_process), json::F("is_img", &preTark::is_img),
                     json::F("is_materials", &preTark::is_materials), json::F("is_new_gauge", &preTark::is_new_gauge),
                     json::F("promise_date", &preTark::promise_date), json::F("flink_color", &preTark::flink_color),
                     json::F("redmine_color", &preTark::redmine_color),
                     json::F("plan_fin_state", &preTark::plan_fin_state), json::F("f_c", &preTark::f_c),
                     json::F("f_x", &preTark::f_x), json::F("flag1", &preTark::flag1))
};

struct getPreTarkResp {
    std::vector<preTark> data;  // null when empty
    int64_t total = 0;
    int64_t pagecnt = 0;
    TARK_JSON_FIELDS(json::F("data", &getPreTarkResp::data), json::F("total", &getPreTarkResp::total),
                     json::F("pagecnt", &getPreTarkResp::pagecnt))
};

// A stored date-time column as YYYY-MM-DD hh:mm:ss when it reads as that form or as an RFC 3339
// date-time; any other text as it came.
std::string normalized_datetime(const std::string& text);

void getTark(core::Context& ctx, const http::Request& req, http::Response& res);
void getPretark(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
