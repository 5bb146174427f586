#pragma once
// What every task handler shares: the department table and its look-ups, the visited-department
// bits, the text forms of dates and times with the two computations on them (day start, hours
// between), the department clock, the overdue and material rules, and the history sentences.
// Nothing here fails: unreadable texts and unknown ids fall back to fixed values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tasks/tark.h"

namespace tark::tasks {

// --- departments ---

// Departments that hold tasks: 0 (in stock) to 8.
inline constexpr int64_t kInStock = 0;
inline constexpr int64_t kProduction = 1;
inline constexpr int64_t kQualityControl = 2;
inline constexpr int64_t kSupplyChain = 3;
inline constexpr int64_t kProductionOrders = 8;

inline constexpr const char* kNoDepartment = "无对应部门";

// The name of ids 0 to 8; kNoDepartment for any other id.
std::string get_department_name_from_did(int64_t id);
// 1 to 8 for the names of departments 1 to 8 (byte for byte); 1 for every other text.
int64_t get_department_id_from_name(std::string_view name);
// Bit (id - 1) for ids 1 to 32; 0 for any other id.
int64_t department_bit(int64_t id);

// --- points in time ---

// Nanoseconds since 1970-01-01 00:00:00 UTC. 128 bits, so that differences between any two
// readable moments (years 0 to 9999) and the zero time are exact before they are held to 64 bits.
struct Instant {
    __int128 ns = 0;
    friend bool operator==(const Instant&, const Instant&) = default;
};

// 00:00:00 on 1 January of year 1 (UTC): what an unreadable text reads as.
Instant zero_time();
Instant instant_of(Clock::wall_time t);
// A local time text "YYYY-MM-DD hh:mm:ss" (four-digit year, two digits for every other field, each
// in range); nullopt for anything else.
std::optional<Instant> parse_local_time(std::string_view text);
// The same, with the zero time for a text that does not read.
Instant read_local_time(std::string_view text);
// A date text YYYY/MM/DD as the local midnight that starts it: "/" becomes "-", " 00:00:00" is
// appended and the result is read as a local time text.
Instant day_start(std::string_view date_text);

// b - a in nanoseconds, held at the largest or smallest signed 64-bit count when it does not fit.
int64_t nanos_between(Instant a, Instant b);
// The same in hours (over 3.6e12 nanoseconds).
double hours_between(Instant a, Instant b);
// The hours truncated toward zero, computed on the whole nanoseconds so that no rounding of the
// floating form can carry a stay into the next hour; 2562047 either way at the held values.
int64_t whole_hours_between(Instant a, Instant b);

// The current time as a time text, "YYYY-MM-DD hh:mm:ss" local.
std::string time_text(Clock::wall_time t);
// Local year * 100 + month of t (the `month` column).
int64_t month_number(Clock::wall_time t);

// A decimal integer with an optional sign, digits only, within the signed 64-bit range; nullopt
// for any other text (empty, blanks, out of range).
std::optional<int64_t> parse_decimal(std::string_view text);

// --- the department clock ---

// Stamps the exit from `stay` and the entry into `destination` on the record's clock slots
// (departments 1 to 7; others have none). Closing a stay adds its whole hours to that department's
// counter and writes its hours text. Entering quality control also sets `delivery_time`. Nothing
// changes when the two ids are equal.
void task_transfer_update_time(const Clock& clock, int64_t stay, int64_t destination, tark& rec);

// --- the overdue and material rules ---

inline constexpr const char* kYes = "是";
inline constexpr const char* kNo = "否";

// `overdue` from the task's planned and actual finish dates, against `now` while unfinished.
std::string overdue_rule(const tark& rec, Instant now);
// `Material_overdue`: "是" when promised_date's day lies after promise_date's.
std::string material_overdue(std::string_view promise_date, std::string_view promised_date);

// --- process steps ---

// Whole days a step finished after its planned finish day; 0 without a planned date, without an
// actual date, or when it finished in time.
int64_t step_overdue_days(const ProduceProcess& step);
// Folds one step's dates into the task's: the first step sets all three, later steps lower the
// dispatch date and raise the planned and actual finish dates (text order).
void roll_step_dates(tark& rec, const ProduceProcess& step, bool first);

// --- update_history sentences ---

inline constexpr const char* kHistoryCreated = "任务建立";
inline constexpr const char* kHistoryImported = "任务导入";
// "任务从<from>转到<to>"
std::string history_moved(std::string_view from, std::string_view to);
// "任务从<from>转出入库"
std::string history_stocked(std::string_view from);

}  // namespace tark::tasks
