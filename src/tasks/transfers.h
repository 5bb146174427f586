#pragma once
// Moving tasks: into another department (/ptark/task_transfer), into stock (/ptark/task_finished),
// a task's history (/ptark/gettarkhis), its current department (/ptark/get_cur_did_from_task),
// and the pre-plan transfer that accepts a request and does nothing (/ptark/preTask_transfer).
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct task_transfer_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<int64_t> id;
    std::string department_name;  // the destination
    TARK_JSON_FIELDS(json::F("opuser", &task_transfer_Req::opuser),
                     json::F("opuser_uuid", &task_transfer_Req::opuser_uuid), json::F("id", &task_transfer_Req::id),
                     json::F("department_name", &task_transfer_Req::department_name))
};

struct task_transfer_Resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &task_transfer_Resp::r))
};

struct task_finished_Req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<int64_t> id;
    TARK_JSON_FIELDS(json::F("opuser", &task_finished_Req::opuser),
                     json::F("opuser_uuid", &task_finished_Req::opuser_uuid), json::F("id", &task_finished_Req::id))
};

struct task_finished_Resp {
    int32_t r = 0;
    TARK_JSON_FIELDS(json::F("r", &task_finished_Resp::r))
};

struct getTarkUpdateHistoryReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    TARK_JSON_FIELDS(json::F("opuser", &getTarkUpdateHistoryReq::opuser),
                     json::F("opuser_uuid", &getTarkUpdateHistoryReq::opuser_uuid),
                     json::F("id", &getTarkUpdateHistoryReq::id))
};

struct tarkUpdateRd {
    std::string op_user;
    std::string op_time;
    std::string op_context;
    TARK_JSON_FIELDS(json::F("op_user", &tarkUpdateRd::op_user), json::F("op_time", &tarkUpdateRd::op_time),
                     json::F("op_context", &tarkUpdateRd::op_context))
};

struct getTarkUpdateHistoryResp {
    std::vector<tarkUpdateRd> data;  // null when empty
    TARK_JSON_FIELDS(json::F("data", &getTarkUpdateHistoryResp::data))
};

struct get_cur_did_from_task_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_cur_did_from_task_req::opuser),
                     json::F("opuser_uuid", &get_cur_did_from_task_req::opuser_uuid),
                     json::F("id", &get_cur_did_from_task_req::id))
};

struct get_cur_did_from_task_resp {
    std::string d_name;
    TARK_JSON_FIELDS(json::F("d_name", &get_cur_did_from_task_resp::d_name))
};

// m_overdue of a task moving from supply chain into production: whole days from the day start of
// `today` (a date text) to the day start of `promise_date`, negative once that day has passed.
std::string material_days_ahead(const std::string& today, const std::string& promise_date);
// A stored point in time as YYYY-MM-DD hh:mm:ss: a text longer than 18 characters keeps its first
// ten and its characters 12 to 19 with a blank between (so a "T" form reads the same).
std::string history_time_text(const std::string& text);

void task_transfer(core::Context& ctx, const http::Request& req, http::Response& res);
void preTask_transfer(core::Context& ctx, const http::Request& req, http::Response& res);
void task_finished(core::Context& ctx, const http::Request& req, http::Response& res);
void getTarkUpdateHistory(core::Context& ctx, const http::Request& req, http::Response& res);
void get_cur_did_from_task(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
