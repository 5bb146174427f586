// The material days of a task moving from supply chain into production.
#include <gtest/gtest.h>

#include "support/zone.h"
#include "tasks/transfers.h"

using namespace tark;
using namespace ::tark::tasks;

TEST(TaskFilters, MaterialDaysAhead) {
    ::tark::test::ShanghaiZone zone;
    EXPECT_EQ(material_days_ahead("2024/05/06", "2024/05/11"), "5");
    EXPECT_EQ(material_days_ahead("2024/05/06", "2024/05/04"), "-2");
    EXPECT_EQ(material_days_ahead("2024/05/06", "2024/05/06"), "0");
    EXPECT_EQ(material_days_ahead("2024/02/28", "2024/03/01"), "2");
    // An unreadable date is the zero time: the held hours over 24.
    EXPECT_EQ(material_days_ahead("2024/05/06", "soon"), "-106751");
}
