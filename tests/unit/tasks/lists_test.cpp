// The list filters shared by the task lists and exports (creation dates, date ranges, the
// department rule), and the small text rules of the lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "tasks/lists.h"
#include "tasks/transfers.h"

using namespace tark;
using namespace ::tark::tasks;

namespace {

// "sql | v1 | v2" with texts quoted, so one string shows the whole condition.
std::string shown(const Where& w) {
    std::string out = w.sql;
    // Each parameter is printed by its type; a type not listed here shows as "?".
    for (const auto& p : w.params) {
        out += " | ";
        if (auto s = std::get_if<std::string>(&p))
            out += "'" + *s + "'";
        else if (auto i = std::get_if<int64_t>(&p))
            out += std::to_string(*i);
        else if (auto i32 = std::get_if<int32_t>(&p))
            out += std::to_string(*i32);
        else
            out += "?";
    }
    return out;
}

}  // namespace

// The year is two digits plus 2000. "yy/mm" gives an integer month, (2000 + 24) * 100 + 5 =
// 202405. "yy/mm/dd" gives the whole day, from 00:00:00 to 23:59:59. A single `-` joins two sides,
// each bounded by its own form, and an empty side adds no bound. Any other shape gives no
// condition. "2024/05" reads (2000 + 2024) * 100 + 5 = 402405.
TEST(TaskFilters, CreationDateFilter) {
    const struct {
        const char* text;
        const char* condition;
    } cases[] = {
        {"24/05", "[month]=? | 202405"},
        {"24/5", "[month]=? | 202405"},
        {"24/05/03", "[time]>=? and [time]<=? | '2024-05-03 00:00:00' | '2024-05-03 23:59:59'"},
        {"24/5/3", "[time]>=? and [time]<=? | '2024-05-03 00:00:00' | '2024-05-03 23:59:59'"},
        {"5/1/2", "[time]>=? and [time]<=? | '2005-01-02 00:00:00' | '2005-01-02 23:59:59'"},
        {"24/05/03-24/05/10", "[time]>=? and [time]<=? | '2024-05-03 00:00:00' | '2024-05-10 23:59:59'"},
        {"24/01-24/03/15", "[month]>=? and [time]<=? | 202401 | '2024-03-15 23:59:59'"},
        {"24/03/15-24/06", "[time]>=? and [month]<=? | '2024-03-15 00:00:00' | 202406"},
        {"24/05-", "[month]>=? | 202405"},
        {"-24/05", "[month]<=? | 202405"},
        {"24-24/05", "[month]<=? | 202405"},  // a side that is neither form gives no bound
        // A four-digit year is not recognised, and pieces that are no numbers read 0.
        {"2024/05", "[month]=? | 402405"},
        {"ab/cd", "[month]=? | 200000"},
        {"", ""},
        {"24", ""},
        {"24/05/03/01", ""},
        {"-", ""},
        {"24/01-24/02-24/03", ""},
        // Huge numbers are held rather than wrapped.
        {"99999999999999999/1", "[month]=? | 9223372036854775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(get_time(c.text)), c.condition) << c.text;
}

// Only day forms are accepted; a single day gives the same from and to. The year text follows "20"
// as written, zero-padded to two digits, and month and day are padded to two digits with
// non-numbers reading 00. Three dates give no dates but are not flagged as malformed.
TEST(TaskFilters, DateRangeReader) {
    const struct {
        const char* text;
        const char* from;  // nullptr: no dates
        const char* to;
        bool malformed;
    } cases[] = {
        {"24/5/1-24/5/31", "2024/05/01", "2024/05/31", false},
        {"24/5/1", "2024/05/01", "2024/05/01", false},
        {"24/12/31-25/1/1", "2024/12/31", "2025/01/01", false},
        {"2024/5/1", "202024/05/01", "202024/05/01", false},
        {"x/y/z", "2000/00/00", "2000/00/00", false},
        {"24/5", nullptr, nullptr, true},
        {"", nullptr, nullptr, true},
        {"24/5/1-24/5", nullptr, nullptr, true},
        {"-24/5/1", nullptr, nullptr, true},
        {"24/5/1-24/5/2-24/5/3", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        DateRange r = get_time_ex(c.text);
        EXPECT_EQ(r.malformed, c.malformed) << c.text;
        if (!c.from) {
            EXPECT_TRUE(r.dates.empty()) << c.text;
            continue;
        }
        // has_range must hold before dates[0] and dates[1] are read.
        ASSERT_TRUE(r.has_range()) << c.text;
        EXPECT_EQ(r.dates[0], c.from) << c.text;
        EXPECT_EQ(r.dates[1], c.to) << c.text;
    }
}

// The bit is 1 << (n - 1) for 1 and 3 (giving 1 and 4), while 0 and 33 give 0. The flag turns `=`
// into `<>` on the department id.
TEST(TaskFilters, DepartmentRuleAndDeletedCondition) {
    EXPECT_EQ(shown(department_visibility(1, false)), "([scan_flag] & ?)<>0 and [stay_department_id]=? | 1 | 1");
    EXPECT_EQ(shown(department_visibility(3, true)), "([scan_flag] & ?)<>0 and [stay_department_id]<>? | 4 | 3");
    // No bit: the first test is false for every row.
    EXPECT_EQ(shown(department_visibility(0, false)), "([scan_flag] & ?)<>0 and [stay_department_id]=? | 0 | 0");
    EXPECT_EQ(shown(department_visibility(33, true)), "([scan_flag] & ?)<>0 and [stay_department_id]<>? | 0 | 33");
    EXPECT_EQ(deleted_condition(true).sql, "[del_flag]=1");
    EXPECT_EQ(deleted_condition(false).sql, "[del_flag]<>1");

    // An empty search text adds no condition, and neither does an empty Where. Otherwise the text
    // is wrapped in `%` with a backslash escape, and pieces join with " and " with their
    // parameters kept in order.
    Where w;
    add_contains(w, "[p_id]", "");
    EXPECT_TRUE(w.empty());
    add_contains(w, "[p_id]", "P1");
    w.add(get_time(""));  // no condition adds nothing
    w.add(deleted_condition(false));
    EXPECT_EQ(shown(w), "[p_id] like ? escape '\\' and [del_flag]<>1 | '%P1%'");
}

// shown_date drops the first two characters only from text longer than two characters. rdm_is_set
// holds only for a whole number of at least 10000.
TEST(TaskFilters, ListTexts) {
    EXPECT_EQ(shown_date("2024/05/01"), "24/05/01");
    EXPECT_EQ(shown_date("ab"), "ab");
    EXPECT_EQ(shown_date("abc"), "c");
    EXPECT_EQ(link_color(true), "color: #409EFF;");
    EXPECT_EQ(link_color(false), "color: #C0C4CC;");
    for (auto [rdm, set] :
         {std::pair{"10000", true}, {"9999", false}, {"", false}, {"12a45", false}, {"-20000", false}})
        EXPECT_EQ(rdm_is_set(rdm), set) << rdm;

    // The fraction is dropped and an offset is not applied; the local clock time is kept. An
    // impossible date such as 02-30 and other shapes pass through as read.
    const struct {
        const char* stored;
        const char* shown;
    } times[] = {
        {"2024-05-06 09:15:00", "2024-05-06 09:15:00"},
        {"2024-05-06 09:15:00.250", "2024-05-06 09:15:00"},
        {"2024-05-06T09:15:00Z", "2024-05-06 09:15:00"},
        {"2024-05-06T09:15:00.5+08:00", "2024-05-06 09:15:00"},
        {"2024-05-06T09:15:00", "2024-05-06T09:15:00"},  // no zone: not RFC 3339, left as read
        {"2024-02-30 09:15:00", "2024-02-30 09:15:00"},
        {"2024/05/06", "2024/05/06"},
        {"", ""},
    };
    for (const auto& t : times) EXPECT_EQ(normalized_datetime(t.stored), t.shown) << t.stored;

    // Like normalized_datetime for the T/Z form, while text without seconds passes through
    // unchanged.
    EXPECT_EQ(history_time_text("2024-05-01 08:00:00"), "2024-05-01 08:00:00");
    EXPECT_EQ(history_time_text("2024-05-01T08:00:00Z"), "2024-05-01 08:00:00");
    EXPECT_EQ(history_time_text("2024-05-01 08:00"), "2024-05-01 08:00");
}
