#pragma once
// Production's edits of a task (/ptark/updatetark_1, /ptark/updatetark_1_ex, and the batch edit
// /ptark/mul_update_tark_1), and the step roll-up that derives a task's dates, worker list,
// finished-step count and overdue flag from its process steps.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/outcome.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

struct UpdateTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    tark data;
    TARK_JSON_FIELDS(json::F("opuser", &UpdateTarkReq::opuser), json::F("opuser_uuid", &UpdateTarkReq::opuser_uuid),
                     json::F("data", &UpdateTarkReq::data))
};

struct UpdateTarkResp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &UpdateTarkResp::r), json::F("err_text", &UpdateTarkResp::err_text))
};

struct mul_update_tark_1_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<tark> data;
    TARK_JSON_FIELDS(json::F("opuser", &mul_update_tark_1_req::opuser),
                     json::F("opuser_uuid", &mul_update_tark_1_req::opuser_uuid),
                     json::F("data", &mul_update_tark_1_req::data))
};

struct mul_update_tark_1_resp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &mul_update_tark_1_resp::r), json::F("err_text", &mul_update_tark_1_resp::err_text))
};

// --- rules without the database ---

// The link rule: a task in one of the six tracked plan states needs its collaboration link.
bool check_feishu_link_ex(const tark& t);
bool check_feishu_link(const UpdateTarkReq& req);

// "入库" and "做账" close the task's work, so every step must carry its actual finish date.
bool needs_finished_steps(std::string_view plan_state);
bool has_unfinished_step(const tark& t);

// The base data of a task taken from a request: task number, product number, quantity, demand
// date, RDM number and conveyer; the product name is the one the product master gives.
void copy_base_fields(tark& rec, const tark& in, const std::string& product_name);

// The dispatch quantity check: true when dispath_num is above total_num (texts that are no
// decimal integer count 0).
bool dispatch_above_total(std::string_view total_num, std::string_view dispath_num);

// The result of the step roll-up: done, or code 2 with the refusal as its message.
struct RollUp {
    core::Outcome outcome;
    std::string workers;  // the steps' workers joined with "," (the `p_user` column)
};

// The full roll-up over rec's steps, in list order: the two step checks, each step's overdue days,
// the task's three dates, the worker list and `plan_fin_state`. `product_id` names the task in the
// refusals. `on_finish_check`, when set, sees each step just before its actual finish date is
// checked against its dispatch date. A refused roll-up leaves the record half changed; the caller
// writes nothing then.
RollUp roll_up_steps(tark& rec, const std::string& product_id,
                     const std::function<void(const ProduceProcess&)>& on_finish_check = {});

// The stocked task's short roll-up: overdue days and task dates only, no checks, no worker list,
// `plan_fin_state` kept.
void roll_up_dates_only(tark& rec);
// Overdue of a stocked task: planned and actual finish both set and the actual day later.
std::string finished_overdue(const tark& rec);

// The task dates after the roll-up, checked against the dispatch date; done, or code 2 with the
// message. `on_actual_early` is called with the two dates before the actual-finish refusal.
core::Outcome check_task_dates(const tark& rec, const std::string& product_id,
                               const std::function<void(const tark&)>& on_actual_early = {});

// A batch step date "Y/M/D" rewritten with two-digit month and day; other texts unchanged.
std::string two_digit_date(std::string_view date);
// Rows of one id merged into the first: later rows only add their steps, in row order.
std::vector<tark> merge_batch(std::vector<tark> rows);

// --- handlers ---

void updatetark_1(core::Context& ctx, const http::Request& req, http::Response& res);
void updatetark_1_ex(core::Context& ctx, const http::Request& req, http::Response& res);
void mul_update_tark_1(core::Context& ctx, const http::Request& req, http::Response& res);

// Whether the [plan] row of the request's task is in stock (department 0). False without a row,
// with an unreadable row or a failed query.
bool check_is_finished_record(core::Context& ctx, const UpdateTarkReq& req);
// The edit of a stocked task; `stored` is its stored record. Its answers carry no message.
core::Outcome update_finished_record(core::Context& ctx, const UpdateTarkReq& req, tark stored);

}  // namespace tark::tasks
