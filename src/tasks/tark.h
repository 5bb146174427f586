#pragma once
// The production plan task record `tark` with its nested records. One record travels in requests
// and replies, is stored as JSON text in the `data` column of `plan`, `pre_plan` and `message`,
// and is the element of the task lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.h"

// The task subsystem lives in tark::tasks so that the record may keep its name `tark` without
// hiding the namespace `tark` from code elsewhere (outside tark::tasks, `tark::` still names the
// namespace; inside it, write `::tark::` for the namespace).
namespace tark::tasks {

// One process step of a task.
struct ProduceProcess {
    int64_t id = 0;
    std::string produce_plan;
    std::string produce_plan_use_t;
    std::string produce_user;
    std::string dispath_num;
    std::string plan_dispath_date;
    std::string p_plan_finished_t;
    std::string p_actual_finished_t;
    int64_t p_finished_overdue_day = 0;
    std::string pre_time;
    std::string code_time;
    bool pre_time_checked = false;
    bool code_time_checked = false;
    TARK_JSON_FIELDS(json::F("id", &ProduceProcess::id), json::F("produce_plan", &ProduceProcess::produce_plan),
                     json::F("produce_plan_use_t", &ProduceProcess::produce_plan_use_t),
                     json::F("produce_user", &ProduceProcess::produce_user),
                     json::F("dispath_num", &ProduceProcess::dispath_num),
                     json::F("plan_dispath_date", &ProduceProcess::plan_dispath_date),
                     json::F("p_plan_finished_t", &ProduceProcess::p_plan_finished_t),
                     json::F("p_actual_finished_t", &ProduceProcess::p_actual_finished_t),
                     json::F("p_finished_overdue_day", &ProduceProcess::p_finished_overdue_day),
                     json::F("pre_time", &ProduceProcess::pre_time), json::F("code_time", &ProduceProcess::code_time),
                     json::F("pre_time_checked", &ProduceProcess::pre_time_checked),
                     json::F("code_time_checked", &ProduceProcess::code_time_checked))
};

// One delivery of a task.
struct DeliveryDetail {
    int64_t id = 0;
    std::string delivery_user;
    std::string num_ok;
    TARK_JSON_FIELDS(json::F("id", &DeliveryDetail::id), json::F("delivery_user", &DeliveryDetail::delivery_user),
                     json::F("num_ok", &DeliveryDetail::num_ok))
};

// A program file attached to a task in lists.
struct plan_file_d {
    std::string f_name;
    std::string filing_t;
    TARK_JSON_FIELDS(json::F("f_name", &plan_file_d::f_name), json::F("filing_t", &plan_file_d::filing_t))
};

// A department's clock slot: latest entry, latest exit, hours text of the latest completed stay,
// and the hour counter behind that text.
struct DeptSlot {
    std::string* bt;
    std::string* et;
    std::string* ut;
    int64_t* hours;
};

struct tark {
    int64_t id = 0;
    std::string CreateTime;
    std::string time;
    std::string priority;
    std::string department_name;
    std::string task_id;
    std::string product_id;
    std::string product_name;
    std::string total_num;
    std::string demand_date;
    std::string rdm_id;
    std::string conveyer;
    std::string remarks;
    std::string is_frist_process;
    std::string is_img;
    std::string is_materials;
    std::string is_new_gauge;
    std::string Material_p;
    std::string Material_inventory;
    std::string promise_date;
    std::string promised_date;
    std::string Material_overdue;
    std::string buyer;
    std::string m_overdue;
    std::string group_leader;
    std::string group_name;
    std::string dispath_num;
    std::string plan_dispath_date;
    std::string plan_finished_date;
    std::string plan_actual_finished_date;
    std::string overdue;
    std::string notes;
    // Lists keep "absent" apart from "empty": absent is written as null, empty as [].
    std::optional<std::vector<ProduceProcess>> produce_plan_data;
    std::string plan_state;
    std::string feishu_link;
    std::string code_state;
    std::string delivery_time;
    std::optional<std::vector<DeliveryDetail>> DeliveryDetailInfo;
    std::string num_ok;
    std::string delivery_overdue;
    std::string process_end_time;
    // Department clock of departments 1 to 7. The hour counters are not part of the JSON form, so
    // every decoded record starts them at 0 and a counter only ever holds the stay closed since.
    std::string d1_bt, d1_et, d1_ut;
    int64_t d1_hours = 0;
    std::string d2_bt, d2_et, d2_ut;
    int64_t d2_hours = 0;
    std::string d3_bt, d3_et, d3_ut;
    int64_t d3_hours = 0;
    std::string d4_bt, d4_et, d4_ut;
    int64_t d4_hours = 0;
    std::string d5_bt, d5_et, d5_ut;
    int64_t d5_hours = 0;
    std::string d6_bt, d6_et, d6_ut;
    int64_t d6_hours = 0;
    std::string d7_bt, d7_et, d7_ut;
    int64_t d7_hours = 0;
    bool if_show_del = false;
    bool if_show_update = false;
    bool if_show_del_his = false;
    std::string flink_color;
    std::string redmine_color;
    std::string plan_fin_state;
    std::optional<std::vector<plan_file_d>> f_c;
    std::optional<std::vector<plan_file_d>> f_x;
    bool flag1 = false;

    // The clock slot of department n (1 to 7); nullopt for any other id.
    std::optional<DeptSlot> slot(int64_t n);

    TARK_JSON_FIELDS(json::F("id", &tark::id), json::F("CreateTime", &tark::CreateTime), json::F("time", &tark::time),
                     json::F("priority", &tark::priority), json::F("department_name", &tark::department_name),
                     json::F("task_id", &tark::task_id), json::F("product_id", &tark::product_id),
                     json::F("product_name", &tark::product_name), json::F("total_num", &tark::total_num),
                     json::F("demand_date", &tark::demand_date), json::F("rdm_id", &tark::rdm_id),
                     json::F("conveyer", &tark::conveyer), json::F("remarks", &tark::remarks),
                     json::F("is_frist_process", &tark::is_frist_process), json::F("is_img", &tark::is_img),
                     json::F("is_materials", &tark::is_materials), json::F("is_new_gauge", &tark::is_new_gauge),
                     json::F("Material_p", &tark::Material_p), json::F("Material_inventory", &tark::Material_inventory),
                     json::F("promise_date", &tark::promise_date), json::F("promised_date", &tark::promised_date),
                     json::F("Material_overdue", &tark::Material_overdue), json::F("buyer", &tark::buyer),
                     json::F("m_overdue", &tark::m_overdue), json::F("group_leader", &tark::group_leader),
                     json::F("group_name", &tark::group_name), json::F("dispath_num", &tark::dispath_num),
                     json::F("plan_dispath_date", &tark::plan_dispath_date),
                     json::F("plan_finished_date", &tark::plan_finished_date),
                     json::F("plan_actual_finished_date", &tark::plan_actual_finished_date),
                     json::F("overdue", &tark::overdue), json::F("notes", &tark::notes),
                     json::F("produce_plan_data", &tark::produce_plan_data), json::F("plan_state", &tark::plan_state),
                     json::F("feishu_link", &tark::feishu_link), json::F("code_state", &tark::code_state),
                     json::F("delivery_time", &tark::delivery_time),
                     json::F("DeliveryDetailInfo", &tark::DeliveryDetailInfo), json::F("num_ok", &tark::num_ok),
                     json::F("delivery_overdue", &tark::delivery_overdue),
                     json::F("process_end_time", &tark::process_end_time), json::F("d1_bt", &tark::d1_bt),
                     json::F("d1_et", &tark::d1_et), json::F("d1_ut", &tark::d1_ut), json::F("d2_bt", &tark::d2_bt),
                     json::F("d2_et", &tark::d2_et), json::F("d2_ut", &tark::d2_ut), json::F("d3_bt", &tark::d3_bt),
                     json::F("d3_et", &tark::d3_et), json::F("d3_ut", &tark::d3_ut), json::F("d4_bt", &tark::d4_bt),
                     json::F("d4_et", &tark::d4_et), json::F("d4_ut", &tark::d4_ut), json::F("d5_bt", &tark::d5_bt),
                     json::F("d5_et", &tark::d5_et), json::F("d5_ut", &tark::d5_ut), json::F("d6_bt", &tark::d6_bt),
                     json::F("d6_et", &tark::d6_et), json::F("d6_ut", &tark::d6_ut), json::F("d7_bt", &tark::d7_bt),
                     json::F("d7_et", &tark::d7_et), json::F("d7_ut", &tark::d7_ut),
                     json::F("if_show_del", &tark::if_show_del), json::F("if_show_update", &tark::if_show_update),
                     json::F("if_show_del_his", &tark::if_show_del_his), json::F("flink_color", &tark::flink_color),
                     json::F("redmine_color", &tark::redmine_color), json::F("plan_fin_state", &tark::plan_fin_state),
                     json::F("f_c", &tark::f_c), json::F("f_x", &tark::f_x), json::F("flag1", &tark::flag1))
};

// A record from its JSON text, always on a fresh record: text that is not a JSON object gives the
// empty record, and the hour counters start at 0.
tark decode_tark(std::string_view text);
std::string encode_tark(const tark& t);

}  // namespace tark::tasks
