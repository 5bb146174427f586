// The process-plan rules: packing the step columns, unpacking stored plans, the option-list steps
// and the hours check of the plan import.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "basic_data/plan_rules.h"

namespace tark::basic_data {

namespace {

// Flattens groups of name, hours and show flag into one list, the layout that pack_steps writes
// and unpack_steps reads.
std::vector<std::string> triples(std::initializer_list<std::array<const char*, 3>> ts) {
    std::vector<std::string> out;
    for (const auto& t : ts)
        for (const char* s : t) out.push_back(s);
    return out;
}

// n complete shown triples named S1..Sn with hours 1..n.
std::vector<std::string> shown_steps(size_t n) {
    std::vector<std::string> out;
    // Step k gets the name "S"+k, hours k and flag "1", so shown_steps(2) gives S1,1,1,S2,2,1.
    for (size_t k = 1; k <= n; ++k) {
        out.push_back("S" + std::to_string(k));
        out.push_back(std::to_string(k));
        out.push_back("1");
    }
    return out;
}

}  // namespace

TEST(PlanRules, StepKeysInOrder) {
    const auto& keys = step_column_keys();
    // Keys alternate name and hours: index 2k-2 is "Pk" and 2k-1 is "Pk_t", so index 69 is step
    // 35's hours key.
    EXPECT_EQ(keys[0], "P1");
    EXPECT_EQ(keys[1], "P1_t");
    EXPECT_EQ(keys[2], "P2");
    EXPECT_EQ(keys[69], "P35_t");
}

TEST(PlanRules, PackAlwaysWrites35Triples) {
    // A default StepColumns holds 70 empty texts; packing it yields 35 triples of "", "", "0".
    StepColumns empty;
    auto all_empty = pack_steps(empty);
    ASSERT_EQ(all_empty.size(), 105u);
    for (size_t i = 0; i < 105; i += 3) {
        EXPECT_EQ(all_empty[i], "");
        EXPECT_EQ(all_empty[i + 1], "");
        EXPECT_EQ(all_empty[i + 2], "0");
    }

    StepColumns cols;
    cols[0] = "车";
    cols[1] = "1.5";
    cols[3] = "2";  // step 2 without a name: kept hidden with its hours
    cols[68] = "铣";
    cols[69] = "";
    auto p = pack_steps(cols);
    ASSERT_EQ(p.size(), 105u);
    // Step 1 has a name, so its flag is "1"; step 2 has only hours, which are kept but flagged
    // "0".
    EXPECT_EQ((std::vector<std::string>(p.begin(), p.begin() + 6)), triples({{"车", "1.5", "1"}, {"", "2", "0"}}));
    // Step 35 has a name but empty hours and is still flagged "1": the flag follows the name
    // alone.
    EXPECT_EQ((std::vector<std::string>(p.end() - 3, p.end())), triples({{"铣", "", "1"}}));

    // And back: the hidden step's pair is empty, the steps after it keep their numbers.
    auto back = unpack_steps(p);
    // The hidden step 2 comes back as an empty pair at columns 2 and 3, so step 35 still lands at
    // column 68.
    EXPECT_EQ(back[0], "车");
    EXPECT_EQ(back[1], "1.5");
    EXPECT_EQ(back[2], "");
    EXPECT_EQ(back[3], "");
    EXPECT_EQ(back[68], "铣");
}

TEST(PlanRules, UnpackCases) {
    // 36 triples: the 36th is ignored.
    auto c36 = unpack_steps(shown_steps(36));
    // Only the first 35 triples are read, so column 68 holds S35 and S36 is dropped.
    EXPECT_EQ(c36[68], "S35");
    EXPECT_EQ(c36[69], "35");

    // 7 texts: two steps, the single text left over is ignored.
    auto seven = shown_steps(2);
    seven.push_back("S3");
    auto c7 = unpack_steps(seven);
    EXPECT_EQ(c7[0], "S1");
    EXPECT_EQ(c7[3], "2");
    // Column 4, the name of a third step, stays empty because "S3" is no whole triple.
    EXPECT_EQ(c7[4], "");

    // Only a show flag of exactly "1" fills the pair.
    auto flags = unpack_steps(triples({{"A", "1", "0"}, {"B", "2", " 1"}, {"C", "3", "1"}, {"D", "4", "true"}}));
    // "A" has flag "0", "B" has " 1" with a blank and "D" has "true", so only "C", step 3 at
    // columns 4 and 5, fills.
    EXPECT_EQ(flags[0], "");
    EXPECT_EQ(flags[2], "");
    EXPECT_EQ(flags[4], "C");
    EXPECT_EQ(flags[5], "3");
    EXPECT_EQ(flags[6], "");

    // Empty or broken data: 35 empty pairs. The names inside the plan are not used.
    for (const char* data : {"", "not json", "[1,2]", R"({"id":3,"p_id":"X","process":null})"}) {
        // None of these texts holds a process list, so all 70 columns stay empty.
        auto c = unpack_plan_data(data);
        for (const auto& s : c) EXPECT_EQ(s, "") << data;
    }
    auto stored = unpack_plan_data(R"({"id":0,"p_id":"X","p_name":"Y","process":["a","1","1","b","2","0"]})");
    // Only the "process" list feeds the columns, and "b" stays out because its flag is "0".
    EXPECT_EQ(stored[0], "a");
    EXPECT_EQ(stored[2], "");
}

TEST(PlanRules, UsableStepsForPickers) {
    // The zero test is on the text: "0" and "" are dropped, while "0.0" is kept. Steps with a flag
    // other than "1" are dropped too.
    auto steps = triples(
        {{"hidden", "1", "0"}, {"zero", "0", "1"}, {"none", "", "1"}, {"zero-point", "0.0", "1"}, {"ok", "2", "1"}});
    // Unlike unpack_steps, usable_steps has no limit of 35 steps.
    auto more = shown_steps(36);  // beyond step 35 too
    steps.insert(steps.end(), more.begin(), more.end());
    steps.push_back("half");
    steps.push_back("1");  // incomplete last triple
    auto u = usable_steps(steps);
    // Two hand-picked triples and all 36 shown steps survive; the trailing "half","1" is no whole
    // triple.
    ASSERT_EQ(u.size(), 2u + 36u);
    EXPECT_EQ(u[0].Plan_process_name, "zero-point");
    // Entries keep the stored texts, not parsed numbers.
    EXPECT_EQ(u[0].Plan_process_t, "0.0");
    EXPECT_EQ(u[0].Plan_process_show, "1");
    EXPECT_EQ(u[1].Plan_process_name, "ok");
    EXPECT_EQ(u.back().Plan_process_name, "S36");
}

TEST(PlanRules, HoursGrammar) {
    struct Case {
        const char* text;
        bool ok;
        double value;  // checked when ok and not NaN
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text must be the number: no blanks, hex, separators or non-ASCII digits. An
    // underflow such as 1e-400 reads as 0, while an overflow past the largest double fails. inf,
    // infinity and nan are accepted in any case.
    const Case cases[] = {
        {"1.5", true, 1.5},
        {"0.0", true, 0},
        {"1e1", true, 10},
        {"+2", true, 2},
        {"-3", true, -3},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"1E+3", true, 1000},
        {"2.5e-1", true, 0.25},
        {"007", true, 7},
        {"inf", true, inf},
        {"-Infinity", true, -inf},
        {"+INF", true, inf},
        {"NaN", true, NAN},
        {"1e-400", true, 0},
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"0e99999", true, 0},
        {"0.000001e-400", true, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"\t1", false, 0},
        {"abc", false, 0},
        {"1.5x", false, 0},
        {"+", false, 0},
        {".", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"0x10", false, 0},
        {"1,5", false, 0},
        {"1_0", false, 0},
        {"--1", false, 0},
        {"infi", false, 0},
        {"infinityy", false, 0},
        {"nan(1)", false, 0},
        {"1e400", false, 0},
        {"-1e400", false, 0},
        {"1.7976931348623159e308", false, 0},
        {"123456789e301", false, 0},
        {"١", false, 0},
    };
    for (const auto& c : cases) {
        std::string err;
        auto v = parse_hours(c.text, &err);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            // On failure the reason must quote the rejected text, the empty text included.
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
            continue;
        }
        // A mismatch is already reported above; this only guards the dereference.
        if (!v) continue;
        // NaN never equals itself, so it is compared with isnan.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(*v)) << c.text;
        } else {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
    EXPECT_FALSE(parse_hours("1e400").has_value());  // without a place for the reason
}

TEST(PlanRules, ImportCheck) {
    struct Case {
        std::vector<std::string> process;
        PlanCheck want;
    };
    // Each case gives the outcome check_plan_steps must report for one process list.
    const Case cases[] = {
        {{}, PlanCheck::Ok},
        {triples({{"a", "0.0", "1"}, {"b", "1e1", "0"}, {"", "-1", "x"}}), PlanCheck::Ok},
        {{"a", "1", "1", "b", "2", "1", "c"}, PlanCheck::Incomplete},
        {{"a", "abc", "1", "b"}, PlanCheck::Incomplete},  // the count is looked at first
        {triples({{"a", "1", "1"}, {"hidden", "0", "0"}}), PlanCheck::HoursMissing},
        {triples({{"a", "", "1"}}), PlanCheck::HoursMissing},
        {triples({{"a", "abc", "1"}, {"b", "0", "1"}}), PlanCheck::HoursInvalid},  // first failing triple wins
        {triples({{"a", "0", "1"}, {"b", "abc", "1"}}), PlanCheck::HoursMissing},
        {triples({{"a", " 2", "1"}}), PlanCheck::HoursInvalid},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(check_plan_steps(c.process, &err), c.want) << ::testing::PrintToString(c.process);
        // Only HoursInvalid is required to leave a reason in err.
        if (c.want == PlanCheck::HoursInvalid) {
            EXPECT_FALSE(err.empty());
        }
    }
    // Each outcome puts the product code into a fixed sentence; Ok gives the empty text.
    EXPECT_EQ(plan_check_message(PlanCheck::Incomplete, "A1"), "产品编号：A1 工序和工时不完整，请修改！");
    EXPECT_EQ(plan_check_message(PlanCheck::HoursMissing, "A1"), "产品编号：A1 工时不可为空或者0，请修改！");
    EXPECT_EQ(plan_check_message(PlanCheck::HoursInvalid, "A1"), "产品编号：A1 工时还有无效符号，请修改！");
    EXPECT_EQ(plan_check_message(PlanCheck::Ok, "A1"), "");
}

}  // namespace tark::basic_data
