/*
 * Converts a product plan between its stored form, a flat list of name, hours and show-flag
 * triples, and the 35 pairs of step columns. It also picks the steps a picker may offer, reads
 * hours text strictly as a double, and checks imported plans. check_plan_steps relies on
 * parse_hours for each hours text, and plan_check_message turns a failed check into the reply
 * text.
 */
#include "basic_data/plan_rules.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "platform/text.h"

namespace tark::basic_data {

namespace {

// Only `a` is folded to lower case, so `word` must already be lower case; "INF" matches "inf".
bool equals_folded(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

const std::array<std::string, 2 * kPlanSteps>& step_column_keys() {
    // Built once on first use; for s = 0 this gives "P1" and "P1_t".
    static const auto keys = [] {
        std::array<std::string, 2 * kPlanSteps> k;
        for (size_t s = 0; s < kPlanSteps; ++s) {
            k[2 * s] = "P" + std::to_string(s + 1);
            k[2 * s + 1] = k[2 * s] + "_t";
        }
        return k;
    }();
    return keys;
}

std::vector<std::string> pack_steps(const StepColumns& cols) {
    std::vector<std::string> out;
    // One triple per step, so 35 steps give 105 texts.
    out.reserve(3 * kPlanSteps);
    for (size_t s = 0; s < kPlanSteps; ++s) {
        const std::string& name = cols[2 * s];
        const std::string& hours = cols[2 * s + 1];
        out.push_back(name);
        out.push_back(hours);
        out.push_back(name.empty() ? "0" : "1");
    }
    return out;
}

StepColumns unpack_steps(const std::vector<std::string>& process) {
    StepColumns cols;
    // The bound stops before an incomplete triple: with 7 texts, steps 0 and 1 are read (5 < 7)
    // and step 2 is not (8 is not below 7).
    for (size_t s = 0; s < kPlanSteps && 3 * s + 2 < process.size(); ++s) {
        if (process[3 * s + 2] != "1") continue;
        cols[2 * s] = process[3 * s];
        cols[2 * s + 1] = process[3 * s + 1];
    }
    return cols;
}

plan_t decode_plan(std::string_view data) { return json::decode<plan_t>(data); }

std::vector<plan_process> usable_steps(const std::vector<std::string>& process) {
    std::vector<plan_process> out;
    // Unlike unpack_steps, this walk is not capped at step 35.
    for (size_t i = 0; i + 2 < process.size(); i += 3) {
        const std::string& hours = process[i + 1];
        // A shown triple such as {"cut", "0", "1"} is skipped, as is any hidden one.
        if (process[i + 2] != "1" || hours.empty() || hours == "0") continue;
        out.push_back({process[i], hours, process[i + 2]});
    }
    return out;
}

std::optional<double> parse_hours(std::string_view s, std::string* err) {
    auto refuse = [&](const char* why) -> std::optional<double> {
        if (err) *err = "parse hours \"" + std::string(s) + "\": " + why;
        return std::nullopt;
    };
    const size_t n = s.size();
    size_t i = 0;
    bool negative = false;
    // The sign is taken here and applied at the end, because from_chars starts reading at `body`
    // and only ever sees the magnitude.
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t body = i;

    // The whole rest must equal the word, so "info" is refused; NaN ignores the sign.
    std::string_view word = s.substr(body);
    if (equals_folded(word, "inf") || equals_folded(word, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_folded(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // This syntax pass enforces the accepted forms before from_chars converts anything.
    const size_t int_begin = i;
    while (i < n && is_digit(s[i])) ++i;
    const size_t int_end = i;
    size_t frac_begin = i, frac_end = i;
    if (i < n && s[i] == '.') {
        frac_begin = ++i;
        while (i < n && is_digit(s[i])) ++i;
        frac_end = i;
    }
    // A digit is needed on at least one side of the point: "." is refused, while "5." and ".5"
    // pass.
    if (int_begin == int_end && frac_begin == frac_end) return refuse("invalid syntax");

    int64_t exp = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const size_t exp_begin = i;
        // Saturated: any exponent past a few thousand is out of range or zero alike.
        while (i < n && is_digit(s[i])) {
            if (exp < 100000) exp = exp * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_begin) return refuse("invalid syntax");
        if (exp_negative) exp = -exp;
    }
    // Anything trailing, such as "5h", is refused.
    if (i != n) return refuse("invalid syntax");

    double v = 0;
    auto r = std::from_chars(s.data() + body, s.data() + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow; only a value too large is refused.
        int64_t order = 0;
        bool nonzero = false;
        for (size_t k = int_begin; k < int_end && !nonzero; ++k)
            if (s[k] != '0') {
                order = static_cast<int64_t>(int_end - k) - 1 + exp;
                nonzero = true;
            }
        for (size_t k = frac_begin; k < frac_end && !nonzero; ++k)
            if (s[k] != '0') {
                order = -static_cast<int64_t>(k - frac_begin + 1) + exp;
                nonzero = true;
            }
        if (nonzero && order > 0) return refuse("value out of range");
        return negative ? -0.0 : 0.0;
    }
    if (r.ec != std::errc() || r.ptr != s.data() + n) return refuse("invalid syntax");
    return negative ? -v : v;
}

PlanCheck check_plan_steps(const std::vector<std::string>& process, std::string* parse_error) {
    // Checked before any hours, so 4 texts give Incomplete.
    if (process.size() % 3 != 0) return PlanCheck::Incomplete;
    // Starting at 1 visits only the hours of each triple; names and flags are not checked, and
    // hidden steps need hours too.
    for (size_t i = 1; i < process.size(); i += 3) {
        const std::string& hours = process[i];
        // Only the exact text "0" counts as missing; "0.0" or "00" parse and pass.
        if (hours.empty() || hours == "0") return PlanCheck::HoursMissing;
        if (!parse_hours(hours, parse_error)) return PlanCheck::HoursInvalid;
    }
    return PlanCheck::Ok;
}

std::string plan_check_message(PlanCheck c, const std::string& p_id) {
    switch (c) {
        case PlanCheck::Incomplete:
            return "产品编号：" + p_id + " 工序和工时不完整，请修改！";
        case PlanCheck::HoursMissing:
            return "产品编号：" + p_id + " 工时不可为空或者0，请修改！";
        case PlanCheck::HoursInvalid:
            return "产品编号：" + p_id + " 工时还有无效符号，请修改！";
        case PlanCheck::Ok:
            break;
    }
    // Reached only for Ok.
    return "";
}

}  // namespace tark::basic_data
