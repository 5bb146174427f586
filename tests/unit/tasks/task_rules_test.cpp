// Department look-ups and bits, day start and hours between with their saturation, the department
// clock, and the overdue, material and step rules. Local times are read in Asia/Shanghai (no
// daylight saving), set here so that the machine's zone does not matter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "support/zone.h"
#include "tasks/task_rules.h"

using namespace ::tark::tasks;
using ::tark::Clock;
using ::tark::TestClock;
using Task = ::tark::tasks::tark;

namespace {

// The fixture holds a ShanghaiZone for each test's lifetime; at turns a local text into a clock
// wall time, and inst turns that into the Instant the rules compare.
class ZoneTest : public ::testing::Test {
protected:
    ::tark::test::ShanghaiZone zone_;

    // The wall time of a local time text.
    static Clock::wall_time at(const char* local) { return ::tark::test::local_at(local); }
    static Instant inst(const char* local) { return instant_of(at(local)); }
};

using TimeRules = ZoneTest;
using DepartmentClock = ZoneTest;
using OverdueRules = ZoneTest;

}  // namespace

TEST(DepartmentLookups, NamesIdsAndBits) {
    const char* names[] = {"入库", "生产", "质检", "供应链", "交付", "研发", "保温瓶", "技术", "生产订单"};
    // Ids 0 to 8 follow the table order, and any other id, negative or large, gives the
    // no-department text.
    for (int id = 0; id <= 8; ++id) EXPECT_EQ(get_department_name_from_did(id), names[id]);
    for (int64_t id : {9, -1, 10, 1000}) EXPECT_EQ(get_department_name_from_did(id), "无对应部门") << id;

    // Names for 1 to 8 map back to their ids, but the name of id 0 and every unknown text, near
    // misses with a trailing space or a shortened name included, give 1, so 0 never comes back.
    for (int id = 1; id <= 8; ++id) EXPECT_EQ(get_department_id_from_name(names[id]), id) << names[id];
    for (const char* other : {"入库", "质量检验", "", "生产 ", "供应"})
        EXPECT_EQ(get_department_id_from_name(other), 1) << other;

    struct Bit {
        int64_t id, bit;
    };
    // The bit is 1 shifted by id minus one for ids 1 to 32: 9 gives 256 and 32 gives 2^31, while
    // 0, 33 and negatives give 0.
    for (auto c : {Bit{1, 1}, Bit{8, 128}, Bit{9, 256}, Bit{32, int64_t{1} << 31}, Bit{0, 0}, Bit{33, 0}, Bit{-1, 0}})
        EXPECT_EQ(department_bit(c.id), c.bit) << c.id;
}

TEST(DepartmentLookups, HistorySentences) {
    EXPECT_EQ(history_moved("生产", "供应链"), "任务从生产转到供应链");
    EXPECT_EQ(history_stocked("质检"), "任务从质检转出入库");
}

TEST(DecimalText, ReadsAsAWholeNumberOrNotAtAll) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // Only an optional sign followed by digits is read, over the whole int64 range; one past
    // INT64_MAX, an empty text, a bare sign, spaces, letters and a decimal point all give nullopt.
    const Case cases[] = {
        {"12", 12},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"5 ", std::nullopt},
        {" 5", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST_F(TimeRules, LocalTimeTextsReadOnlyInTheirOneForm) {
    // 2024-05-01 00:00:00 in Shanghai is 2024-04-30 16:00:00 UTC.
    ASSERT_TRUE(parse_local_time("2024-05-01 00:00:00"));
    // ns counts nanoseconds since the Unix epoch, so the expected value is 1714492800 seconds
    // times 10^9.
    EXPECT_EQ(static_cast<int64_t>(parse_local_time("2024-05-01 00:00:00")->ns), 1714492800LL * 1000000000);
    EXPECT_TRUE(parse_local_time("2024-02-29 23:59:59"));
    // Only the zero-padded "yyyy-mm-dd hh:mm:ss" form with real calendar values is read; Feb 30,
    // Feb 29 of 2023, month 0 or 13, hour 24, minute or second 60, a T, a trailing space, slashes
    // or a bare date all fail.
    for (const char* bad :
         {"", "2024-02-30 00:00:00", "2023-02-29 00:00:00", "24-05-03 00:00:00", "2024-13-01 00:00:00",
          "2024-00-01 00:00:00", "2024-5-3 00:00:00", "2024-05-01 24:00:00", "2024-05-01 00:60:00",
          "2024-05-01 00:00:60", "2024-05-01T00:00:00", "2024-05-01 00:00:00 ", "2024/05/01 00:00:00", "2024-05-01"})
        EXPECT_FALSE(parse_local_time(bad)) << bad;

    // day_start reads a "yyyy/mm/dd" date as local midnight, and a dashed date is read the same
    // way.
    EXPECT_EQ(day_start("2024/05/01"), inst("2024-05-01 00:00:00"));
    EXPECT_EQ(day_start("2024-05-01"), inst("2024-05-01 00:00:00"));  // "-" already in place
    // Any other shape gives zero_time instead of failing, and read_local_time falls back the same
    // way.
    for (const char* bad : {"", "2024/5/1", "24/05/01", "2024/05/01 08:00:00", "明天"})
        EXPECT_EQ(day_start(bad), zero_time()) << bad;
    EXPECT_EQ(read_local_time("nonsense"), zero_time());
}

TEST_F(TimeRules, HoursBetweenTruncateAndSaturate) {
    // From 08:00:00 to 07:59:30 two days later is 47 h 59.5 min, so the whole count truncates to
    // 47 while the fractional form gives 47 + 59.5/60 ≈ 47.9917.
    EXPECT_EQ(whole_hours_between(inst("2024-03-01 08:00:00"), inst("2024-03-03 07:59:30")), 47);
    EXPECT_NEAR(hours_between(inst("2024-03-01 08:00:00"), inst("2024-03-03 07:59:30")), 47.991666, 1e-5);
    // The reversed order gives -47, so truncation goes toward zero, not down.
    EXPECT_EQ(whole_hours_between(inst("2024-03-03 07:59:30"), inst("2024-03-01 08:00:00")), -47);

    const Instant may = day_start("2024/05/01");
    Instant just_short = may;
    just_short.ns -= 1;
    // Exactly 72 hours before midnight counts 72, and one nanosecond less counts 71.
    EXPECT_EQ(whole_hours_between(inst("2024-04-28 00:00:00"), may), 72);
    EXPECT_EQ(whole_hours_between(inst("2024-04-28 00:00:00"), just_short), 71);

    // A difference with the zero time does not fit in 64 bits of nanoseconds and is held.
    EXPECT_EQ(whole_hours_between(zero_time(), may), 2562047);
    // The nanosecond gap saturates at INT64_MAX ≈ 9.223e18 ns, and dividing by 3.6e12 ns per hour
    // gives 2562047.788, so 2562047 whole hours, negated when the order flips.
    EXPECT_EQ(whole_hours_between(may, day_start("")), -2562047);
    EXPECT_EQ(nanos_between(zero_time(), may), INT64_MAX);
    EXPECT_EQ(nanos_between(may, zero_time()), INT64_MIN);
    EXPECT_NEAR(hours_between(zero_time(), may), 2562047.788, 1e-3);
    EXPECT_EQ(whole_hours_between(zero_time(), zero_time()), 0);
}

TEST_F(TimeRules, TimeTextAndMonthOfTheClock) {
    // The clock starts at the last second of 2024; month_number is year times 100 plus month, so
    // one more second rolls it from 202412 to 202501.
    TestClock clock(at("2024-12-31 23:59:59"));
    EXPECT_EQ(time_text(clock.now()), "2024-12-31 23:59:59");
    EXPECT_EQ(month_number(clock.now()), 202412);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(month_number(clock.now()), 202501);
}

TEST_F(DepartmentClock, TransferClosesTheStayAndOpensTheNext) {
    TestClock clock(at("2024-03-03 07:59:30"));
    Task t;
    t.d3_bt = "2024-03-01 08:00:00";
    t.d1_bt = "2024-02-01 08:00:00";
    t.d1_et = "2024-02-02 08:00:00";
    t.d1_ut = "24小时";
    // Leaving 3 sets d3_et to now and d3_ut to the whole hours since d3_bt (47), while entering 1
    // sets d1_bt to now, clears d1_et and leaves d1_ut alone.
    task_transfer_update_time(clock, 3, 1, t);
    EXPECT_EQ(t.d3_bt, "2024-03-01 08:00:00");
    EXPECT_EQ(t.d3_et, "2024-03-03 07:59:30");
    EXPECT_EQ(t.d3_ut, "47小时");
    EXPECT_EQ(t.d1_bt, "2024-03-03 07:59:30");
    EXPECT_EQ(t.d1_et, "");
    EXPECT_EQ(t.d1_ut, "24小时");
    EXPECT_EQ(t.delivery_time, "");
}

TEST_F(DepartmentClock, EnteringQualityControlStampsTheDeliveryTime) {
    TestClock clock(at("2024-03-01 10:00:00"));
    Task t;
    t.d1_bt = "2024-03-01 08:30:00";
    t.d2_et = "2024-01-01 00:00:00";
    // Entering 2 also copies its new entry time into delivery_time and clears the old d2_et; the
    // 1.5 hours spent in 1 truncate to "1小时".
    task_transfer_update_time(clock, 1, 2, t);
    EXPECT_EQ(t.d1_et, "2024-03-01 10:00:00");
    EXPECT_EQ(t.d1_ut, "1小时");
    EXPECT_EQ(t.d2_bt, "2024-03-01 10:00:00");
    EXPECT_EQ(t.delivery_time, t.d2_bt);
    EXPECT_EQ(t.d2_et, "");
}

TEST_F(DepartmentClock, MovesThatStampNothing) {
    TestClock clock(at("2024-03-01 10:00:00"));
    Task base;
    base.d1_bt = "2024-03-01 08:00:00";
    base.d1_ut = "3小时";
    base.d2_bt = "2024-02-01 08:00:00";
    base.d2_et = "2024-02-02 08:00:00";
    const std::string before = encode_tark(base);
    struct Move {
        int64_t stay, destination;
    };
    // Equal ids, and departments without a slot (0 stock, 8 production orders, outside the table).
    for (auto m : {Move{1, 1}, Move{2, 2}, Move{0, 8}, Move{8, 0}, Move{0, 0}, Move{9, 8}, Move{-1, 0}}) {
        Task t = base;
        task_transfer_update_time(clock, m.stay, m.destination, t);
        EXPECT_EQ(encode_tark(t), before) << m.stay << "->" << m.destination;
    }
}

TEST_F(DepartmentClock, LeavingWithoutAnEntryStampsOnlyTheExit) {
    TestClock clock(at("2024-03-01 10:00:00"));
    Task t;
    t.d4_ut = "9小时";
    // With no d4_bt, only d4_et is set, while d4_ut keeps its old text and the counter stays 0.
    task_transfer_update_time(clock, 4, 0, t);
    EXPECT_EQ(t.d4_et, "2024-03-01 10:00:00");
    EXPECT_EQ(t.d4_ut, "9小时");
    EXPECT_EQ(t.d4_hours, 0);
}

TEST_F(DepartmentClock, AnUnreadableEntryGivesTheHeldHours) {
    TestClock clock(at("2024-03-01 10:00:00"));
    Task t;
    // This entry text is not in the one accepted form, so it reads as zero_time and the stay shows
    // the saturated 2562047 hours.
    t.d5_bt = "2024/03/01 08:00";
    task_transfer_update_time(clock, 5, 6, t);
    EXPECT_EQ(t.d5_ut, "2562047小时");
    EXPECT_EQ(t.d6_bt, "2024-03-01 10:00:00");
}

TEST_F(DepartmentClock, SecondStayShowsItsOwnHoursAfterDecoding) {
    TestClock clock(at("2024-03-01 08:00:00"));
    Task t;
    // The first stay in 7 runs from 08:00 to 11:00, which gives "3小时".
    task_transfer_update_time(clock, 0, 7, t);
    clock.advance(std::chrono::hours(3));
    task_transfer_update_time(clock, 7, 1, t);
    EXPECT_EQ(t.d7_ut, "3小时");

    // Every handler decodes the stored record afresh, so the counter restarts from 0.
    Task again = decode_tark(encode_tark(t));
    clock.advance(std::chrono::hours(2));
    // Re-entering 7 at 13:00 clears d7_et, and the stay in 1, from 11:00 to 13:00, gives "2小时".
    task_transfer_update_time(clock, 1, 7, again);
    EXPECT_EQ(again.d7_et, "");
    clock.advance(std::chrono::minutes(150));
    // The second stay, from 13:00 to 15:30, shows 2 hours, its own truncated span, not the 5 of
    // both stays together.
    task_transfer_update_time(clock, 7, 0, again);
    EXPECT_EQ(again.d7_bt, "2024-03-01 13:00:00");
    EXPECT_EQ(again.d7_et, "2024-03-01 15:30:00");
    EXPECT_EQ(again.d7_ut, "2小时");
    EXPECT_EQ(again.d1_ut, "2小时");
}

TEST_F(OverdueRules, OverdueFromFinishDatesOrTheClock) {
    const Instant now = inst("2024-05-10 00:00:00");
    Instant just_after = now;
    just_after.ns += 1;
    struct Case {
        const char* planned;
        const char* actual;
        Instant now;
        const char* expected;
    };
    // With an actual date, the task is overdue when that day is later than the planned day; with
    // none, when now is past the planned day's start, so 05/10 at exactly midnight is not yet late
    // and one nanosecond later it is.
    const Case cases[] = {
        {"2024/05/01", "2024/05/02", now, "是"},
        {"2024/05/01", "2024/05/01", now, "否"},
        {"2024/05/03", "2024/05/01", now, "否"},
        {"", "2024/05/02", now, "否"},
        {"2024/05/10", "", now, "否"},  // the planned day has not begun yet: no time has passed
        {"2024/05/10", "", just_after, "是"},
        {"2024/05/11", "", just_after, "否"},
        {"2024/05/09", "", now, "是"},
        {"soon", "", now, "是"},  // an unreadable planned date is long past
        {"", "", now, "否"},
    };
    for (const auto& c : cases) {
        Task t;
        t.plan_finished_date = c.planned;
        t.plan_actual_finished_date = c.actual;
        EXPECT_EQ(overdue_rule(t, c.now), c.expected) << c.planned << " / " << c.actual;
    }
}

TEST_F(OverdueRules, MaterialLateWhenPromisedAfterPromise) {
    struct Case {
        const char* promise;
        const char* promised;
        const char* expected;
    };
    // An empty text reads as zero_time: an empty promise with any promised date is late, while an
    // empty promised date is never after its promise.
    const Case cases[] = {
        {"2024/05/01", "2024/05/02", "是"}, {"2024/05/01", "2024/05/01", "否"},
        {"2024/05/02", "2024/05/01", "否"}, {"", "", "否"},
        {"", "2024/05/01", "是"},           {"2024/05/01", "", "否"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(material_overdue(c.promise, c.promised), c.expected) << c.promise << " / " << c.promised;
}

TEST_F(OverdueRules, StepDaysAndTaskDates) {
    struct Case {
        const char* planned;
        const char* actual;
        int64_t days;
    };
    const Case cases[] = {
        {"2024/05/03", "2024/05/05", 2}, {"2024/05/10", "", 0},           {"", "2024/05/05", 0},
        {"2024/05/05", "2024/05/03", 0}, {"2024/05/05", "2024/05/05", 0}, {"2024/05/05", "2024/05/06", 1},
        {"2024/02/28", "2024/03/01", 2},  // leap day counted
    };
    for (const auto& c : cases) {
        ProduceProcess s;
        s.p_plan_finished_t = c.planned;
        s.p_actual_finished_t = c.actual;
        // Presetting 99 shows the result is computed from the dates rather than read from the
        // field; late days count from planned to actual, 05/03 to 05/05 giving 2, and any other
        // case gives 0.
        s.p_finished_overdue_day = 99;
        EXPECT_EQ(step_overdue_days(s), c.days) << c.planned << " / " << c.actual;
    }

    auto step = [](const char* dispatch, const char* planned, const char* actual) {
        ProduceProcess s;
        s.plan_dispath_date = dispatch;
        s.p_plan_finished_t = planned;
        s.p_actual_finished_t = actual;
        return s;
    };
    Task t;
    // On an empty record the first call takes the step's dates; later calls keep the earliest
    // dispatch and the latest planned and actual dates, and skip a step's empty finish dates.
    roll_step_dates(t, step("2024/05/02", "2024/05/03", "2024/05/05"), true);
    roll_step_dates(t, step("2024/05/01", "2024/05/10", ""), false);
    EXPECT_EQ(t.plan_dispath_date, "2024/05/01");
    EXPECT_EQ(t.plan_finished_date, "2024/05/10");
    EXPECT_EQ(t.plan_actual_finished_date, "2024/05/05");
    roll_step_dates(t, step("", "", "2024/05/06"), false);
    EXPECT_EQ(t.plan_dispath_date, "");  // an empty dispatch date counts as the earliest
    EXPECT_EQ(t.plan_finished_date, "2024/05/10");
    EXPECT_EQ(t.plan_actual_finished_date, "2024/05/06");
}
