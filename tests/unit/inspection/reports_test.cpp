// The rules that turn one multi-unit report into one report per unit: cutting serials and
// results at commas, and the pass and fail marks.
#include <gtest/gtest.h>

#include "inspection/reports.h"

using namespace tark;
using namespace tark::inspection;

namespace {

// The pass mark that item_mark returns; the test compares bytes, so any change to how kItemPassed
// is encoded fails here.
const std::string kOk = "\xE2\x88\x9A";  // U+221A
// The fail mark, checked against kItemFailed in the same byte-for-byte way.
const std::string kBad = "\xC3\x97";     // U+00D7

// Builds one item whose result is a comma list with one entry per unit and whose serial_sets lists
// the failing serials. The other fields are fixed so the split test can check that every unit gets
// them unchanged.
Inspection_info_ex item(const std::string& result, const std::string& fails) {
    Inspection_info_ex i;
    i.inspection_items_cn = "外观";
    i.result_contain = {{"合格", "pass"}};
    i.result = result;
    i.serial_sets = fails;
    i.attach_file = "a.png";
    return i;
}

// serials is the comma list that decides how many units the split makes, and each item's result
// must split into that same count or be empty.
report_multi_template report(const std::string& serials, std::vector<Inspection_info_ex> items) {
    report_multi_template r;
    r.p_name_cn = "型号A";
    r.inspection_node = "入库";
    r.serial_sets = serials;
    r.inspection_data = std::move(items);
    r.Audit_time = "2020-01-01";
    return r;
}

// split_commas never drops or trims parts, so the part count is always the comma count plus one:
// the empty string gives one empty part and a lone comma gives two.
TEST(ReportRules, SplitCommasKeepsEveryPartAsItIs) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {""}},
        {"S1", {"S1"}},
        {"S1,S2,S3", {"S1", "S2", "S3"}},
        {"S1, S2", {"S1", " S2"}},  // no trimming
        {"S1,,S1", {"S1", "", "S1"}},
        {",", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_commas(c.text), c.parts) << c.text;
}

// Because split_commas("") yields one empty part, item_mark must treat an empty fail list as
// naming nobody, or the empty serial would fail. Otherwise a serial fails only when it equals a
// whole part, so "S1, S2" fails " S2" but not "S2".
TEST(ReportRules, MarkFailsOnlyTheListedSerials) {
    struct Case {
        const char* fails;
        const char* serial;
        const std::string& mark;
    };
    const Case cases[] = {
        {"", "S1", kOk},       {"", "", kOk},  // an empty fail list names nobody, not the empty serial
        {"S2", "S2", kBad},    {"S1,S2", "S2", kBad}, {"S1,S2", "S3", kOk}, {"S12", "S1", kOk},  // whole serials only
        {"S1, S2", "S2", kOk}, {"S1,,S2", "", kBad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item_mark(c.fails, c.serial), c.mark) << '"' << c.fails << "\" / \"" << c.serial << '"';
    EXPECT_EQ(std::string(kItemPassed), kOk);
    EXPECT_EQ(std::string(kItemFailed), kBad);
}

// Worked case: the serials S1,S2,S3 and the results 1.0,2.0,3.0 give unit i the i-th result. The
// first item fails only S2 and the second only S3, so unit 2 is marked fail then pass, and unit 3
// pass then fail.
TEST(ReportRules, EachUnitGetsItsOwnResultAndMark) {
    auto units = split_report_per_unit(report("S1,S2,S3", {item("1.0,2.0,3.0", "S2"), item("", "S3")}));
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 3u);
    const char* results[] = {"1.0", "2.0", "3.0"};
    const std::string marks0[] = {kOk, kBad, kOk};
    const std::string marks1[] = {kOk, kOk, kBad};
    for (size_t i = 0; i < 3; ++i) {
        const auto& u = (*units)[i];
        EXPECT_EQ(u.serial_sets, "S" + std::to_string(i + 1));
        ASSERT_EQ(u.inspection_data.size(), 2u);
        EXPECT_EQ(u.inspection_data[0].result, results[i]);
        EXPECT_EQ(u.inspection_data[0].if_ok, marks0[i]);
        EXPECT_EQ(u.inspection_data[1].result, "");  // no result stays none, yet is marked
        EXPECT_EQ(u.inspection_data[1].if_ok, marks1[i]);
        // Everything else is the submitted report's, the fail lists included.
        EXPECT_EQ(u.inspection_data[0].serial_sets, "S2");
        EXPECT_EQ(u.inspection_data[0].attach_file, "a.png");
        EXPECT_EQ(u.inspection_data[0].result_contain.size(), 1u);
        EXPECT_EQ(u.p_name_cn, "型号A");
        EXPECT_EQ(u.inspection_node, "入库");
        EXPECT_EQ(u.Audit_time, "2020-01-01");
    }
}

// A report is refused as a whole unless each item's result is empty or splits into exactly as many
// parts as the serials. An empty result is accepted even against three serials, although it splits
// into only one part.
TEST(ReportRules, ResultCountsMustMatchTheSerials) {
    struct Case {
        const char* serials;
        std::vector<std::string> results;
        int units;  // -1: refused
    };
    const Case cases[] = {
        {"S1,S2,S3", {"ok"}, -1},
        {"S1,S2,S3", {"a,b,c", "a,b"}, -1},  // one bad item refuses all
        {"S1,S2", {"a,b,c"}, -1},
        {"S1,S2,S3", {"a,b,c", ""}, 3},
        {"", {"x"}, 1},  // one empty serial takes one result
        {"", {}, 1},
        {"S1,S1", {"a,b"}, 2},  // a repeated serial is two units
        {"S1, S2", {"a,b"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<Inspection_info_ex> items;
        for (const auto& r : c.results) items.push_back(item(r, ""));
        // units is either empty (refused) or holds one unit per serial part, repeats and blanks
        // included.
        auto units = split_report_per_unit(report(c.serials, items));
        if (c.units < 0) {
            EXPECT_FALSE(units) << c.serials;
            continue;
        }
        ASSERT_TRUE(units) << c.serials;
        EXPECT_EQ(int(units->size()), c.units) << c.serials;
    }
    // With no items, only the serials are cut, and the blank before S2 is kept in that unit's
    // serial.
    auto blank = split_report_per_unit(report("S1, S2", {}));
    ASSERT_TRUE(blank);
    EXPECT_EQ((*blank)[1].serial_sets, " S2");
    EXPECT_TRUE((*blank)[1].inspection_data.empty());
}

}  // namespace
