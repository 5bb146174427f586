#pragma once
// The process plan of a product as it is stored in `sap`.`data`, and the rules between it and the
// 35 step columns (P1, P1_t ... P35, P35_t) that the administration screens and the export show.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.h"

namespace tark::basic_data {

inline constexpr size_t kPlanSteps = 35;

// The stored plan. `Process` is a flat list of triples: step name, planned hours, show flag
// ("1" shown, "0" hidden).
struct plan_t {
    int64_t ID = 0;
    std::string P_id;
    std::string P_name;
    std::vector<std::string> Process;
    TARK_JSON_FIELDS(json::F("id", &plan_t::ID), json::F("p_id", &plan_t::P_id), json::F("p_name", &plan_t::P_name),
                     json::F("process", &plan_t::Process))
};

// One step of an option list: the three texts of one triple.
struct plan_process {
    std::string Plan_process_name;
    std::string Plan_process_t;
    std::string Plan_process_show;
    TARK_JSON_FIELDS(json::F("plan_process_name", &plan_process::Plan_process_name),
                     json::F("plan_process_t", &plan_process::Plan_process_t),
                     json::F("plan_process_show", &plan_process::Plan_process_show))
};

// The 35 step columns: step k (from 1) has its name at 2(k-1) and its hours at 2(k-1)+1.
using StepColumns = std::array<std::string, 2 * kPlanSteps>;

// "P1", "P1_t", "P2", "P2_t", ... "P35", "P35_t": the JSON keys of the step columns, in order.
const std::array<std::string, 2 * kPlanSteps>& step_column_keys();

// Column pairs to stored triples: always 105 texts. A step without a name is kept hidden with its
// hours, so the hours typed on the screen are never lost.
std::vector<std::string> pack_steps(const StepColumns& cols);

// Stored triples to column pairs. Only shown steps fill their pair; a hidden step leaves its pair
// empty without renumbering the rest. The walk ends at an incomplete triple or after step 35.
StepColumns unpack_steps(const std::vector<std::string>& process);

// The stored plan of a `data` column; empty or not JSON gives an empty plan.
plan_t decode_plan(std::string_view data);
// unpack_steps of the plan stored in `data`; the second form reuses the texts of `cols`.
StepColumns unpack_plan_data(std::string_view data);
void unpack_plan_data(std::string_view data, StepColumns& cols);

// The steps a picker may offer: every complete triple (beyond step 35 too) that is shown and whose
// hours are neither empty nor "0".
std::vector<plan_process> usable_steps(const std::vector<std::string>& process);

// Reads the whole text as a double: optional sign, digits with an optional fraction (".5" and "5."
// included) and exponent, or inf, infinity, nan in any case. No blanks, nothing trailing; a
// magnitude beyond the range of a double is refused, one too small for it reads as zero. On
// refusal answers nullopt and, when `err` is given, a line saying why.
std::optional<double> parse_hours(std::string_view text, std::string* err = nullptr);

// The check an imported plan must pass before anything is written.
enum class PlanCheck { Ok, Incomplete, HoursMissing, HoursInvalid };
// `parse_error` receives the reason when the answer is HoursInvalid.
PlanCheck check_plan_steps(const std::vector<std::string>& process, std::string* parse_error = nullptr);
// The err_text answered for a failed check of the product `p_id` ("" for Ok).
std::string plan_check_message(PlanCheck c, const std::string& p_id);

}  // namespace tark::basic_data
