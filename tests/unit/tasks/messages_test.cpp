// The rows a page of task messages spans.
#include <gtest/gtest.h>

#include <cstdint>

#include "tasks/messages.h"

using namespace tark;
using namespace ::tark::tasks;

TEST(TaskFilters, MessagePageSpan) {
    const struct {
        int64_t page, size, first, last;
    } cases[] = {
        {1, 10, 1, 10}, {2, 10, 11, 20}, {4, 10, 31, 40},
        {0, 10, -9, 0}, {3, 0, 1, 0},    {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
    };
    for (const auto& c : cases) {
        auto s = message_span(c.page, c.size);
        EXPECT_EQ(s.first, c.first) << c.page << "/" << c.size;
        EXPECT_EQ(s.last, c.last) << c.page << "/" << c.size;
    }
}
