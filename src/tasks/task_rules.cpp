/*
 * Shared rules for tasks: department names, ids and bits, local time texts, overdue checks, and
 * the department clock. Times are held as Instant nanoseconds in __int128. A local "YYYY-MM-DD
 * HH:MM:SS" text is read through mktime, and unreadable text becomes zero_time. Differences are
 * clamped to int64, so a comparison against zero_time still works. Dates coming from step records
 * go through day_start, so all overdue rules compare local midnights.
 */
#include "tasks/task_rules.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/text.h"

namespace tark::tasks {

namespace {

// The index is the department id, 0 to 8.
constexpr const char* kDepartmentNames[] = {"入库", "生产",   "质检", "供应链",  "交付",
                                            "研发", "保温瓶", "技术", "生产订单"};
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerHour = 3600 * kNanosPerSecond;

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: divisible by 4, and not by 100 unless also by 400.
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
    return days[month - 1];
}

}  // namespace

std::string get_department_name_from_did(int64_t id) {
    // Ids outside 0 to 8 give kNoDepartment.
    if (id < 0 || id > 8) return kNoDepartment;
    return kDepartmentNames[id];
}

int64_t get_department_id_from_name(std::string_view name) {
    for (int64_t id = 1; id <= 8; ++id)
        if (name == kDepartmentNames[id]) return id;
    // The search starts at 1, so "入库" (id 0) and any unknown name both give kProduction.
    return kProduction;
}

int64_t department_bit(int64_t id) {
    // Id 1 gives bit 1 and id 3 gives 4. Ids outside 1 to 32 give 0 and set no bit.
    if (id < 1 || id > 32) return 0;
    return int64_t{1} << (id - 1);
}

// The product is about 6.2e19, above int64's 9.2e18, which is why it is computed in __int128.
Instant zero_time() { return Instant{static_cast<__int128>(-62135596800LL) * kNanosPerSecond}; }

Instant instant_of(Clock::wall_time t) { return Instant{unix_nanos(t)}; }

std::optional<Instant> parse_local_time(std::string_view s) {
    // Only texts of exactly 19 characters with this separator layout pass; a bare date fails here.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int year = digits_value(s, 0, 4), month = digits_value(s, 5, 2), day = digits_value(s, 8, 2);
    const int hour = digits_value(s, 11, 2), minute = digits_value(s, 14, 2), second = digits_value(s, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    // Rejected here because mktime would otherwise roll an invalid day, such as the 31st of the
    // fourth month, into the next month.
    if (day > days_in_month(year, month)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the zone rules decide, as for any local wall-clock reading
    errno = 0;
    std::time_t t = std::mktime(&tm);
    // -1 is also a valid result one second before the epoch, so it counts as failure only when
    // errno is set.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return Instant{static_cast<__int128>(t) * kNanosPerSecond};
}

Instant read_local_time(std::string_view text) {
    auto t = parse_local_time(text);
    // Unreadable text becomes zero_time, which lies before every real time.
    return t ? *t : zero_time();
}

// '/' becomes '-'. A date with a one-digit month or day gives a text of 17 or 18 characters, which
// fails parsing and yields zero_time.
Instant day_start(std::string_view date_text) {
    std::string s(date_text);
    for (char& c : s)
        if (c == '/') c = '-';
    s += " 00:00:00";
    return read_local_time(s);
}

int64_t nanos_between(Instant a, Instant b) {
    const __int128 d = b.ns - a.ns;
    // A difference measured from zero_time is about 6.4e19 ns, beyond int64, so it is clamped.
    if (d > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (d < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// For 90 minutes (5.4e12 ns), the result is 1 + 1.8e12/3.6e12 = 1.5.
double hours_between(Instant a, Instant b) {
    const int64_t d = nanos_between(a, b);
    // Whole hours and the rest apart, so the whole part stays exact.
    return static_cast<double>(d / kNanosPerHour) + static_cast<double>(d % kNanosPerHour) / kNanosPerHour;
}

// Truncates toward zero: 59 minutes gives 0, and -90 minutes gives -1.
int64_t whole_hours_between(Instant a, Instant b) { return nanos_between(a, b) / kNanosPerHour; }

std::string time_text(Clock::wall_time t) { return local_datetime(t); }

// Local year times 100 plus month, so the third month gives a number ending in 03.
int64_t month_number(Clock::wall_time t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return int64_t{tm.tm_year + 1900} * 100 + (tm.tm_mon + 1);
}

// Takes an optional sign and then digits only. "", "+", " 12" and "1.5" all give nullopt.
std::optional<int64_t> parse_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches the one value more that the minimum has.
    int64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(v, int64_t{10}, &v) || __builtin_sub_overflow(v, int64_t{c - '0'}, &v))
            return std::nullopt;
    }
    if (negative) return v;
    // The value 9223372036854775808 without a minus sign lands here and is refused.
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -v;
}

void task_transfer_update_time(const Clock& clock, int64_t stay, int64_t destination, tark& rec) {
    // A transfer within the same department leaves the clocks untouched.
    if (stay == destination) return;
    if (auto s = rec.slot(stay)) {
        *s->et = time_text(clock.now());
        // Hours are added only when an entry time exists. Because the counter starts at 0 on each
        // decode, ut shows the stay just closed: entry at 08:00 and exit at 17:30 give "9小时".
        if (!s->bt->empty()) {
            *s->hours += whole_hours_between(read_local_time(*s->bt), read_local_time(*s->et));
            *s->ut = std::to_string(*s->hours) + "小时";
        }
    }
    if (auto d = rec.slot(destination)) {
        *d->bt = time_text(clock.now());
        d->et->clear();
        if (destination == kQualityControl) rec.delivery_time = *d->bt;
    }
}

std::string overdue_rule(const tark& rec, Instant now) {
    // With an actual finish, the task is overdue only when the actual day is after the planned
    // day, and without a planned day it is never overdue. Without an actual finish, it is overdue
    // from the start of the planned day onward.
    if (!rec.plan_actual_finished_date.empty()) {
        if (rec.plan_finished_date.empty()) return kNo;
        return nanos_between(day_start(rec.plan_finished_date), day_start(rec.plan_actual_finished_date)) > 0 ? kYes
                                                                                                              : kNo;
    }
    if (!rec.plan_finished_date.empty()) return nanos_between(day_start(rec.plan_finished_date), now) > 0 ? kYes : kNo;
    return kNo;
}

std::string material_overdue(std::string_view promise_date, std::string_view promised_date) {
    // "是" when the promised day is later than the promise day. Empty or unreadable texts count as
    // zero_time.
    return nanos_between(day_start(promise_date), day_start(promised_date)) > 0 ? kYes : kNo;
}

int64_t step_overdue_days(const ProduceProcess& step) {
    // A missing actual date reads as zero_time, which lies before the planned date, so it gives 0.
    // With an actual date three days after the planned one, the result is 72/24 = 3.
    if (step.p_plan_finished_t.empty()) return 0;
    const Instant planned = day_start(step.p_plan_finished_t), actual = day_start(step.p_actual_finished_t);
    if (nanos_between(planned, actual) <= 0) return 0;
    return whole_hours_between(planned, actual) / 24;
}

// The first step copies its dates. Later steps keep the smallest dispatch date and the largest
// planned and actual finish dates, by string comparison. That comparison follows time order only
// for texts of the same format. An empty dispatch date on a later step sorts first and wins; an
// empty finish date never wins.
void roll_step_dates(tark& rec, const ProduceProcess& step, bool first) {
    if (first) {
        rec.plan_dispath_date = step.plan_dispath_date;
        rec.plan_finished_date = step.p_plan_finished_t;
        rec.plan_actual_finished_date = step.p_actual_finished_t;
        return;
    }
    if (rec.plan_dispath_date > step.plan_dispath_date) rec.plan_dispath_date = step.plan_dispath_date;
    if (rec.plan_finished_date < step.p_plan_finished_t) rec.plan_finished_date = step.p_plan_finished_t;
    if (rec.plan_actual_finished_date < step.p_actual_finished_t)
        rec.plan_actual_finished_date = step.p_actual_finished_t;
}

std::string history_moved(std::string_view from, std::string_view to) {
    std::string s = "任务从";
    s.append(from).append("转到").append(to);
    return s;
}

std::string history_stocked(std::string_view from) {
    std::string s = "任务从";
    s.append(from).append("转出入库");
    return s;
}

}  // namespace tark::tasks
