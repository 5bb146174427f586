// The write turn of the embedded database: interactive writers first, each lane in the order its
// writers came, and a bulk writer passed over a bounded number of times.
#include "platform/db/write_gate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace tark::db::detail {
namespace {

// Threads that each take the turn once, in the lane given, and write down when they had it.
struct Writers {
    WriteGate gate;
    std::mutex mu;
    std::vector<std::string> order;
    std::vector<std::thread> threads;

    // Starts a writer and returns once it waits for the turn.
    void add(const std::string& name, Lane lane) {
        const uint64_t before = waiting(lane);
        threads.emplace_back([this, name, lane] {
            set_lane(lane);
            gate.lock();
            {
                std::lock_guard lk(mu);
                order.push_back(name);
            }
            gate.unlock();
        });
        ASSERT_TRUE(test::eventually([&] { return waiting(lane) == before + 1; })) << name;
    }
    uint64_t waiting(Lane lane) const { return lane == Lane::Bulk ? gate.bulk_waiting() : gate.interactive_waiting(); }
    void join() {
        for (auto& t : threads) t.join();
    }
};

TEST(WriteGate, InteractiveWritersGoFirstThenBulkOnesInTheirOrder) {
    Writers w;
    w.gate.lock();
    EXPECT_FALSE(w.gate.waited_for());
    w.add("bulk 1", Lane::Bulk);
    w.add("bulk 2", Lane::Bulk);
    EXPECT_FALSE(interactive_waiting());  // bulk writers are not interactive work waiting
    w.add("page 1", Lane::Interactive);
    w.add("page 2", Lane::Interactive);
    EXPECT_TRUE(w.gate.waited_for());
    EXPECT_TRUE(interactive_waiting());
    w.gate.unlock();
    w.join();
    EXPECT_EQ(w.order, (std::vector<std::string>{"page 1", "page 2", "bulk 1", "bulk 2"}));
    EXPECT_FALSE(interactive_waiting());
    EXPECT_FALSE(w.gate.waited_for());
}

TEST(WriteGate, BulkWriterIsPassedOverABoundedNumberOfTimes) {
    Writers w;
    w.gate.lock();
    w.add("bulk", Lane::Bulk);
    std::vector<std::string> expected;
    for (uint64_t i = 0; i <= WriteGate::kMaxPassedOver; ++i) {
        const std::string name = "page " + std::to_string(i);
        w.add(name, Lane::Interactive);
        if (i == WriteGate::kMaxPassedOver) expected.push_back("bulk");
        expected.push_back(name);
    }
    w.gate.unlock();
    w.join();
    EXPECT_EQ(w.order, expected);
}

TEST(WriteGate, HolderTakesTheTurnAgain) {
    WriteGate gate;
    set_lane(Lane::Bulk);
    gate.lock();
    gate.lock();  // counted, not waited for
    gate.unlock();
    std::thread other([&] {
        gate.lock();
        gate.unlock();
    });
    ASSERT_TRUE(test::eventually([&] { return gate.waited_for(); }));
    gate.unlock();
    other.join();
    EXPECT_FALSE(gate.waited_for());
    set_lane(Lane::Interactive);
}

}  // namespace
}  // namespace tark::db::detail
