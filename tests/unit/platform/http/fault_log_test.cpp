#include "platform/http/fault_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tark::http;
using namespace tark::http::detail;

namespace {

struct Written {
    std::vector<std::pair<LogLevel, std::string>> lines;
    LogFn fn() {
        return [this](LogLevel l, std::string_view s) { lines.emplace_back(l, std::string(s)); };
    }
};

TEST(FaultLog, EachKindWritesAFewLinesAWindowAndTellsHowManyItHeldBack) {
    Written w;
    FaultLog log(w.fn());
    int made = 0;
    auto line = [&](std::string text) {
        return [&made, text] {
            ++made;
            return text;
        };
    };
    for (int i = 0; i < 12; ++i) log.write(Fault::HandlerFailed, 100 + i, line("500 #" + std::to_string(i)));
    // Another kind in the same window has lines of its own.
    log.write(Fault::TooLarge, 150, line("413"));
    ASSERT_EQ(w.lines.size(), size_t(FaultLog::kLinesPerWindow) + 1);
    EXPECT_EQ(w.lines[0], std::make_pair(LogLevel::Error, std::string("500 #0")));
    EXPECT_EQ(w.lines.back(), std::make_pair(LogLevel::Warn, std::string("413")));
    EXPECT_EQ(made, FaultLog::kLinesPerWindow + 1);  // a held line is never formatted

    // Until the window is over nothing more is told; then the count, at the kind's level.
    log.flush(100 + FaultLog::kWindowMs - 1);
    EXPECT_EQ(w.lines.size(), size_t(FaultLog::kLinesPerWindow) + 1);
    log.flush(100 + FaultLog::kWindowMs);
    ASSERT_EQ(w.lines.size(), size_t(FaultLog::kLinesPerWindow) + 2);
    EXPECT_EQ(w.lines.back(),
              std::make_pair(LogLevel::Error, std::string("http: 7 more handler failures (500) not logged")));
    log.flush(100 + 5 * FaultLog::kWindowMs);  // told once; a kind that held nothing tells nothing
    EXPECT_EQ(w.lines.size(), size_t(FaultLog::kLinesPerWindow) + 2);

    // A line that comes after its window is over tells the count first, without a flush between.
    for (int i = 0; i < FaultLog::kLinesPerWindow + 3; ++i) log.write(Fault::RequestLost, 10000, line("lost"));
    w.lines.clear();
    log.write(Fault::RequestLost, 10000 + FaultLog::kWindowMs, line("lost again"));
    ASSERT_EQ(w.lines.size(), 2u);
    EXPECT_EQ(w.lines[0], std::make_pair(LogLevel::Info,
                                         std::string("http: 3 more requests lost with their connection not logged")));
    EXPECT_EQ(w.lines[1].second, "lost again");
}

TEST(FaultLog, WithoutASinkNothingIsFormatted) {
    FaultLog log{LogFn{}};
    bool made = false;
    log.write(Fault::ServerThread, 0, [&] {
        made = true;
        return std::string("x");
    });
    log.flush(5000);
    EXPECT_FALSE(made);
}

}  // namespace
