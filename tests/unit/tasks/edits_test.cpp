// The delivered total of a delivery edit, and the note a soft delete files.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tasks/edits.h"
#include "tasks/soft_delete.h"

using namespace ::tark::tasks;

// Each line's number text is summed and a line that does not parse adds nothing, so 3 + "x" + 4
// gives "7". Absent or empty lines give "0".
TEST(EditRules, DeliveredTotalAndDeletionNote) {
    auto lines = [](std::vector<const char*> nums) {
        std::vector<DeliveryDetail> out;
        for (auto n : nums) out.push_back(DeliveryDetail{0, "", n});
        return std::optional<std::vector<DeliveryDetail>>(out);
    };
    EXPECT_EQ(delivered_total(lines({"3", "x", "4"})), "7");
    EXPECT_EQ(delivered_total(std::nullopt), "0");
    EXPECT_EQ(delivered_total(lines({})), "0");
    // INT64_MAX + 1 stays at INT64_MAX instead of wrapping negative.
    EXPECT_EQ(delivered_total(lines({"9223372036854775807", "1"})), "9223372036854775807");

    // The note joins time, user and sequence number into one fixed sentence, with no spaces around
    // the number.
    EXPECT_EQ(deletion_note("2024-05-01 10:00:00", "zhang", 42), "2024-05-01 10:00:00 zhang删除了序号42生产计划记录");
}
