// The step roll-up and the pure rules of the production handlers: step checks, task dates, worker
// list and finished count; the link rule, task-date checks, dispatch quantity, batch date rewriting
// and merging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/zone.h"
#include "tasks/production_updates.h"

using namespace ::tark::tasks;
using Task = ::tark::tasks::tark;

namespace {

// Day starts are local midnights; read them in a zone without daylight saving.
class Rollup : public ::testing::Test {
    ::tark::test::ShanghaiZone zone_;
};

// Sets only the dispatch, planned finish and actual finish dates and the worker; everything else
// stays default.
ProduceProcess step(const char* dispatch, const char* planned, const char* actual, const char* user = "") {
    ProduceProcess s;
    s.plan_dispath_date = dispatch;
    s.p_plan_finished_t = planned;
    s.p_actual_finished_t = actual;
    s.produce_user = user;
    return s;
}

Task with_steps(std::vector<ProduceProcess> steps) {
    Task t;
    t.produce_plan_data = std::move(steps);
    return t;
}

}  // namespace

// The task takes the earliest step dispatch, the latest planned finish and the latest actual
// finish. Workers are joined by commas in step order, and the finished state counts steps with an
// actual date: one of two gives "1/2".
TEST_F(Rollup, DatesWorkersAndFinishedCount) {
    Task t = with_steps(
        {step("2024/05/01", "2024/05/02", "2024/05/02", "张三"), step("2024/05/03", "2024/05/06", "", "李四")});
    RollUp r = roll_up_steps(t, "P1");
    EXPECT_EQ(r.outcome.code, 0);
    EXPECT_EQ(r.outcome.message.value_or(""), "");
    EXPECT_EQ(r.workers, "张三,李四");
    EXPECT_EQ(t.plan_dispath_date, "2024/05/01");
    EXPECT_EQ(t.plan_finished_date, "2024/05/06");
    EXPECT_EQ(t.plan_actual_finished_date, "2024/05/02");
    EXPECT_EQ(t.plan_fin_state, "1/2");
}

// Overdue days are the actual date minus the planned date when both are set and the actual date is
// later: 05/01 to 05/03 gives 2, and anything else gives 0. The preset 99 is always overwritten.
// An empty worker keeps its slot, giving "a,,,d".
TEST_F(Rollup, OverdueDaysPerStepAndEmptyWorkersKeepTheirPlace) {
    Task t =
        with_steps({step("2024/04/20", "2024/05/01", "2024/05/03", "a"), step("2024/05/03", "2024/05/05", "2024/05/04"),
                    step("2024/05/04", "", "2024/05/09"), step("2024/05/09", "2024/05/10", "", "d")});
    for (auto& s : *t.produce_plan_data) s.p_finished_overdue_day = 99;
    RollUp r = roll_up_steps(t, "P1");
    ASSERT_EQ(r.outcome.code, 0);
    const auto& s = *t.produce_plan_data;
    EXPECT_EQ(s[0].p_finished_overdue_day, 2);
    EXPECT_EQ(s[1].p_finished_overdue_day, 0);
    EXPECT_EQ(s[2].p_finished_overdue_day, 0);  // no planned date
    EXPECT_EQ(s[3].p_finished_overdue_day, 0);  // not finished
    EXPECT_EQ(r.workers, "a,,,d");
    EXPECT_EQ(t.plan_fin_state, "3/4");
}

// In step order, a dispatch may not precede the previous step's actual finish, and an empty
// dispatch counts as earlier; the same day passes, and an unfinished previous step imposes
// nothing. A step's actual finish may not precede its own dispatch, unless it has no dispatch. A
// refusal gives code 2 and a message naming the product number.
TEST_F(Rollup, StepChecksRefuseWithTheProductNumber) {
    struct Case {
        const char* what;
        std::vector<ProduceProcess> steps;
        int32_t r;
        const char* err;
    };
    const char* kDispatchEarly = "产品编号:P9 工序派产时间不可小于上一个工序实际完成时间，请修改！";
    const char* kActualEarly = "产品编号:P9 工序实际完成时间不可小于派产时间，请修改！";
    const Case cases[] = {
        {"dispatch before the previous actual finish",
         {step("2024/05/01", "2024/05/05", "2024/05/04"), step("2024/05/03", "2024/05/06", "")},
         2,
         kDispatchEarly},
        {"empty dispatch after a finished step",
         {step("2024/05/01", "2024/05/05", "2024/05/04"), step("", "2024/05/06", "")},
         2,
         kDispatchEarly},
        {"same day as the previous actual finish passes",
         {step("2024/05/01", "2024/05/05", "2024/05/04"), step("2024/05/04", "2024/05/06", "")},
         0,
         ""},
        {"an unfinished step lets the next one start any time",
         {step("2024/05/01", "2024/05/05", ""), step("", "", "")},
         0,
         ""},
        {"finished before dispatched", {step("2024/05/03", "2024/05/05", "2024/05/02")}, 2, kActualEarly},
        {"finished with no dispatch date passes", {step("", "", "2024/05/02")}, 0, ""},
    };
    for (const auto& c : cases) {
        Task t = with_steps(c.steps);
        RollUp r = roll_up_steps(t, "P9");
        EXPECT_EQ(r.outcome.code, c.r) << c.what;
        EXPECT_EQ(r.outcome.message.value_or(""), c.err) << c.what;
    }
}

// An absent or empty step list leaves the task dates alone, lists no workers and resets the count
// to "0/0".
TEST_F(Rollup, TaskWithoutStepsKeepsItsDates) {
    for (bool absent : {true, false}) {
        Task t;
        if (!absent) t.produce_plan_data.emplace();
        t.plan_dispath_date = "2024/01/01";
        t.plan_finished_date = "2024/01/02";
        t.plan_actual_finished_date = "2024/01/03";
        t.plan_fin_state = "5/5";
        RollUp r = roll_up_steps(t, "P1");
        EXPECT_EQ(r.outcome.code, 0);
        EXPECT_EQ(r.workers, "");
        EXPECT_EQ(t.plan_fin_state, "0/0");
        EXPECT_EQ(t.plan_dispath_date, "2024/01/01");
        EXPECT_EQ(t.plan_finished_date, "2024/01/02");
        EXPECT_EQ(t.plan_actual_finished_date, "2024/01/03");
    }
}

// roll_up_dates_only skips the step checks and keeps plan_fin_state, but still computes overdue
// days (05/01 to 05/04 gives 3) and the earliest and latest dates.
TEST_F(Rollup, StockedTaskShortRollupAndOverdue) {
    Task t = with_steps({step("2024/05/03", "2024/05/01", "2024/05/04"), step("2024/05/02", "2024/05/02", "")});
    t.plan_fin_state = "kept";
    roll_up_dates_only(t);  // no step checks: the second dispatch lies before the first actual finish
    EXPECT_EQ((*t.produce_plan_data)[0].p_finished_overdue_day, 3);
    EXPECT_EQ(t.plan_dispath_date, "2024/05/02");
    EXPECT_EQ(t.plan_finished_date, "2024/05/02");
    EXPECT_EQ(t.plan_actual_finished_date, "2024/05/04");
    EXPECT_EQ(t.plan_fin_state, "kept");

    struct Case {
        const char* planned;
        const char* actual;
        const char* overdue;
    };
    const Case cases[] = {
        {"2024/05/01", "2024/05/02", "是"},
        {"2024/05/01", "2024/05/01", "否"},
        {"", "2024/05/02", "否"},
        {"2000/01/01", "", "否"},  // never against today
    };
    for (const auto& c : cases) {
        Task s;
        s.plan_finished_date = c.planned;
        s.plan_actual_finished_date = c.actual;
        // finished_overdue is 是 only when both dates are set and the actual date is later; an
        // unfinished task is never measured against today.
        EXPECT_EQ(finished_overdue(s), c.overdue) << c.planned << " / " << c.actual;
    }
}

// For six exact state texts a link is required. Any other text passes, including one with a
// trailing space. check_feishu_link applies the same rule to the request's data.
TEST(ProductionRules, LinkRuleCoversTheSixTrackedStates) {
    struct Case {
        const char* state;
        const char* link;
        bool ok;
    };
    const Case cases[] = {
        {"待分解", "", false}, {"待派产", "", false},     {"生产中", "", false},         {"入库", "", false},
        {"做账", "", false},   {"检验不合格", "", false}, {"生产中", "https://x", true}, {"核对物料", "", true},
        {"", "", true},        {"生产中 ", "", true},  // exact texts only
    };
    for (const auto& c : cases) {
        Task t;
        t.plan_state = c.state;
        t.feishu_link = c.link;
        EXPECT_EQ(check_feishu_link_ex(t), c.ok) << c.state;
        UpdateTarkReq q;
        q.data = t;
        EXPECT_EQ(check_feishu_link(q), c.ok) << c.state;
    }
}

// Nothing is compared without a dispatch date. A missing or earlier planned date fails first, and
// an earlier actual date fails second; only that second failure calls the callback once.
TEST(ProductionRules, TaskDateChecks) {
    struct Case {
        const char* dispatch;
        const char* planned;
        const char* actual;
        const char* err;
    };
    const char* kPlanned = "产品编号:P1 承诺完成日期不能早于派产日期";
    const char* kActual = "产品编号:P1 实际完成日期不能早于派产日期";
    const Case cases[] = {
        {"", "", "", ""},
        {"", "2024/01/01", "2023/01/01", ""},  // without a dispatch date nothing is compared
        {"2024/05/02", "", "", kPlanned},
        {"2024/05/02", "2024/05/01", "", kPlanned},
        {"2024/05/02", "2024/05/01", "2024/05/01", kPlanned},  // the planned check comes first
        {"2024/05/02", "2024/05/02", "2024/05/01", kActual},
        {"2024/05/02", "2024/05/03", "2024/05/02", ""},
    };
    for (const auto& c : cases) {
        Task t;
        t.plan_dispath_date = c.dispatch;
        t.plan_finished_date = c.planned;
        t.plan_actual_finished_date = c.actual;
        int seen = 0;
        const auto r = check_task_dates(t, "P1", [&](const Task&) { ++seen; });
        EXPECT_EQ(r.code, *c.err ? 2 : 0) << c.dispatch << "|" << c.planned << "|" << c.actual;
        EXPECT_EQ(r.message.value_or(""), c.err);
        // The pointer comparison works because every actual-date case uses the same constant.
        EXPECT_EQ(seen, c.err == kActual ? 1 : 0);
    }
}

// Unreadable or out-of-range number text reads as 0, so an empty or "ten" total is exceeded by 1,
// and an unreadable dispatch is never above. A task with no steps has no unfinished step.
TEST(ProductionRules, DispatchQuantityAndFinishedSteps) {
    EXPECT_TRUE(dispatch_above_total("10", "12"));
    EXPECT_FALSE(dispatch_above_total("10", "10"));
    EXPECT_TRUE(dispatch_above_total("", "1"));
    EXPECT_TRUE(dispatch_above_total("ten", "1"));
    EXPECT_FALSE(dispatch_above_total("10", "x"));
    EXPECT_FALSE(dispatch_above_total("99999999999999999999", "0"));  // out of range reads as 0

    EXPECT_TRUE(needs_finished_steps("入库"));
    EXPECT_TRUE(needs_finished_steps("做账"));
    EXPECT_FALSE(needs_finished_steps("生产中"));
    EXPECT_FALSE(has_unfinished_step(Task{}));
    EXPECT_TRUE(has_unfinished_step(with_steps({step("", "", "2024/01/01"), step("", "", "")})));
    EXPECT_FALSE(has_unfinished_step(with_steps({step("", "", "2024/01/01")})));
}

// Month and day are padded only when the text has exactly three `/`-separated pieces. Non-digits
// read 0 and "007" reads 7; the year is left as written. Text split by `-` or with another piece
// count is returned unchanged.
TEST(ProductionRules, BatchDatesGetTwoDigitMonthAndDay) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"2024/5/3", "2024/05/03"}, {"2024/05/03", "2024/05/03"}, {"2024-5-3", "2024-5-3"},   {"", ""},
        {"2024/5", "2024/5"},       {"2024/5/3/1", "2024/5/3/1"}, {"2024/x/3", "2024/00/03"}, {"24/12/007", "24/12/07"},
        {"2024//", "2024/00/00"},
    };
    for (const auto& c : cases) EXPECT_EQ(two_digit_date(c.in), c.out) << c.in;
}

// Rows merge by id in first-seen order, keeping the first row's fields and appending later rows'
// steps: id 7 ends with 1 + 2 = 3 steps, the last being "c". Id 8's absent list is created from
// the later row's step.
TEST(ProductionRules, BatchRowsOfOneIdMerge) {
    auto row = [](int64_t id, const char* state, std::optional<std::vector<ProduceProcess>> steps) {
        Task t;
        t.id = id;
        t.plan_state = state;
        t.produce_plan_data = std::move(steps);
        return t;
    };
    std::vector<Task> rows;
    rows.push_back(row(7, "生产中", std::vector<ProduceProcess>{step("", "", "", "a")}));
    rows.push_back(row(8, "待派产", std::nullopt));
    rows.push_back(row(7, "入库", std::vector<ProduceProcess>{step("", "", "", "b"), step("", "", "", "c")}));
    rows.push_back(row(8, "x", std::vector<ProduceProcess>{step("", "", "", "d")}));
    auto batch = merge_batch(rows);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].id, 7);
    EXPECT_EQ(batch[0].plan_state, "生产中");
    ASSERT_EQ(batch[0].produce_plan_data->size(), 3u);
    EXPECT_EQ((*batch[0].produce_plan_data)[2].produce_user, "c");
    EXPECT_EQ(batch[1].plan_state, "待派产");
    ASSERT_TRUE(batch[1].produce_plan_data);
    EXPECT_EQ((*batch[1].produce_plan_data)[0].produce_user, "d");
}
