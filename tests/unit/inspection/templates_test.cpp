// Stored template texts and the rows of the template export.
#include <gtest/gtest.h>

#include "inspection/templates.h"

using namespace tark;
using namespace tark::inspection;

namespace {

// Gives each result pair text built from the name and index, so every cell can be told apart; for
// example, item("b", 3) has the pairs bc0/be0 through bc2/be2.
Inspection_info item(const std::string& name, size_t results) {
    Inspection_info i;
    i.inspection_items_cn = name;
    i.inspection_type = "t";
    for (size_t k = 0; k < results; ++k)
        i.result_contain.push_back({name + "c" + std::to_string(k), name + "e" + std::to_string(k)});
    return i;
}

// decode_items_into replaces the list only when the text is a JSON array or null, and null gives
// an empty list. When it returns false, the two starting items are left in place.
TEST(InspectionTemplateText, DecodingOverExistingItems) {
    struct Case {
        const char* text;
        bool decoded;
        size_t items_after;  // starting from two items
    };
    const Case cases[] = {
        {R"([{"inspection_items_cn":"a"}])", true, 1},
        {"[]", true, 0},
        {"null", true, 0},
        {"not json", false, 2},
        {R"({"inspection_items_cn":"a"})", false, 2},  // an object is not a list
        {"", false, 2},
    };
    for (const auto& c : cases) {
        std::vector<Inspection_info> items{item("x", 0), item("y", 0)};
        EXPECT_EQ(decode_items_into(c.text, items), c.decoded) << c.text;
        EXPECT_EQ(items.size(), c.items_after) << c.text;
    }
}

// An empty list encodes as null rather than [], which decoding accepts. The first key at offset 2
// shows that the text opens with '[{' followed by that key.
TEST(InspectionTemplateText, RoundTripAndNullForNone) {
    EXPECT_EQ(encode_items({}), "null");
    std::vector<Inspection_info> items{item("外观", 2), item("b", 0)};
    auto text = encode_items(items);
    EXPECT_EQ(text.find("\"inspection_items_cn\""), 2u);  // keys in the record's order
    auto back = decode_items(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].result_contain.size(), 2u);
    EXPECT_EQ(back[0].result_contain[1].result_en, "外观e1");
    EXPECT_TRUE(back[1].result_contain.empty());
}

// The header has seven fixed columns plus two per result of the widest item (7 + 2×3 = 13). Each
// row carries only its own pairs, giving 7, 9 and 13 cells for 0, 1 and 3 results, so item b's
// third pair lands in cells 11 and 12.
TEST(InspectionTemplateExport, HeaderWidthFollowsTheWidestItemRowsDoNot) {
    std::vector<Inspection_info> items{item("a", 1), item("b", 3), item("c", 0)};
    EXPECT_EQ(widest_results(items), 3u);
    EXPECT_EQ(widest_results({}), 0u);
    auto h = template_csv_header(3);
    ASSERT_EQ(h.size(), 13u);
    EXPECT_EQ(h[7], "结果（中）");
    EXPECT_EQ(h[8], "结果（英）");
    EXPECT_EQ(template_csv_header(0).size(), 7u);
    EXPECT_EQ(template_csv_row(items[0]).size(), 9u);
    EXPECT_EQ(template_csv_row(items[1]).size(), 13u);
    EXPECT_EQ(template_csv_row(items[2]).size(), 7u);
    auto row = template_csv_row(items[1]);
    EXPECT_EQ(row[6], "t");
    EXPECT_EQ(row[11], "bc2");
    EXPECT_EQ(row[12], "be2");
}

}  // namespace
