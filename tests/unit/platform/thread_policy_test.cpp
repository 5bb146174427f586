// Bulk work giving way to interactive work waiting, and the counting of that waiting.
#include "platform/thread_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.h"

namespace tark {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPolicy, OnlyInteractiveThreadsCountAsWaiting) {
    EXPECT_EQ(current_lane(), Lane::Interactive);  // every thread's default
    EXPECT_FALSE(interactive_waiting());
    {
        InteractiveWait w;
        EXPECT_TRUE(interactive_waiting());
    }
    EXPECT_FALSE(interactive_waiting());
    std::thread bulk([] {
        set_lane(Lane::Bulk);
        InteractiveWait w;
        EXPECT_FALSE(interactive_waiting());
    });
    bulk.join();
}

TEST(ThreadPolicy, BulkWorkGivesWayUntilInteractiveWorkNoLongerWaits) {
    // Nothing waits, or an interactive thread: no wait at all, however long it might be.
    std::thread([] {
        set_lane(Lane::Bulk);
        give_way(24h);
    }).join();
    interactive_waits(1);
    give_way(24h);  // this thread is interactive

    std::atomic<bool> gone_on{false};
    std::thread bulk([&] {
        set_lane(Lane::Bulk);
        give_way(24h);
        gone_on = true;
    });
    interactive_waits(-1);  // whether before or during its wait, it goes on
    EXPECT_TRUE(test::eventually([&] { return gone_on.load(); }));
    bulk.join();

    // A bound: bulk work goes on after `most` while interactive work still waits.
    interactive_waits(1);
    std::thread([] {
        set_lane(Lane::Bulk);
        give_way(1ms);
    }).join();
    interactive_waits(-1);
    EXPECT_FALSE(interactive_waiting());
}

}  // namespace
}  // namespace tark
