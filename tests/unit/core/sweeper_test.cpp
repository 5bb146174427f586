/*
 * Tests sweep_export_files, which deletes files in a directory when the name is a nanosecond
 * count, a dot and an extension, and the count's whole second lies more than sixty seconds before
 * the given time. Every other name is left alone, and so are directories. SweepDir gives each test
 * its own scratch directory, named by process id and test name. Its TestClock is fixed at
 * 1700000000 seconds, so names built by ns() sit at exact ages. names() lists what is left after a
 * pass.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/sweeper.h"
#include "platform/log.h"

namespace fs = std::filesystem;
using namespace tark;
using namespace std::chrono;

namespace {

struct SweepDir : ::testing::Test {
    std::string dir = (fs::temp_directory_path() / ("sweep-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                          .string();
    // A fixed clock makes every ns() name an exact age.
    TestClock clock{system_clock::time_point(seconds(1'700'000'000))};
    Log log{clock};

    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }
    std::set<std::string> names() {
        std::set<std::string> s;
        for (auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }
    // The name is seconds·10^9 plus the fraction as decimal text; ns(1700000000) is
    // "1700000000000000000", which still fits in int64_t.
    static std::string ns(int64_t seconds_, int64_t frac = 0) { return std::to_string(seconds_ * 1000000000 + frac); }
};

TEST_F(SweepDir, DeletesOnlyNamesOlderThanSixtyWholeSeconds) {
    const int64_t now = 1'700'000'000;
    touch(ns(now - 61) + ".csv");             // 61 s: deleted
    // Its whole second is now-61, so it goes, though it is only 60.000000001 s old.
    touch(ns(now - 61, 999999999) + ".csv");  // same whole second: deleted
    touch(ns(now - 60) + ".csv");             // 60 s: stays
    // Its whole second is still now-60, so it stays.
    touch(ns(now - 60, 1) + ".csv");          // stays
    touch(ns(now) + ".csv");                  // new: stays
    touch("5.csv");                           // small and negative moments lie long past
    touch("-5.csv");
    // Names whose part before the dot is no number stay.
    touch("export_operation_log.csv");
    touch("导入生产计划.csv");
    touch("1700000000000000000");  // no dot: never looked at
    touch("12ab.csv");
    touch("99999999999999999999.csv");                          // beyond 64 bits: left alone
    fs::create_directories(dir + "/" + ns(now - 1000) + ".d");  // a directory is not an export file

    // True means the directory could be read.
    ASSERT_TRUE(core::sweep_export_files(dir, clock.now(), log));
    EXPECT_EQ(names(), (std::set<std::string>{ns(now - 60) + ".csv", ns(now - 60, 1) + ".csv", ns(now) + ".csv",
                                              "export_operation_log.csv", "导入生产计划.csv", "1700000000000000000",
                                              "12ab.csv", "99999999999999999999.csv", ns(now - 1000) + ".d"}));

    clock.advance(seconds(1));  // the 60-second names turn 61 at the next pass
    ASSERT_TRUE(core::sweep_export_files(dir, clock.now(), log));
    EXPECT_FALSE(names().count(ns(now - 60) + ".csv"));
    EXPECT_TRUE(names().count(ns(now) + ".csv"));
}

TEST_F(SweepDir, MissingDirectoryIsReportedAndDeletesNothing) {
    // A missing directory gives false.
    EXPECT_FALSE(core::sweep_export_files(dir + "/nope", clock.now(), log));
}

}  // namespace
