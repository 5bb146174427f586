/*
 * Tests Log, the process logger driven by an injected clock. It writes to stdout until open_file
 * succeeds and to the live file "tark.log" from then on. Lines are rotated into
 * "tark.DATE.NNN.log" when the day changes or a size limit would be reached. Old rotated files are
 * removed by age and by a total folder bound. Free helpers are covered too: control-byte escaping,
 * settings parsing, shortened display text, rotated names and console output. TestClock fixes the
 * time, so expected lines and file names can be spelled out exactly.
 */
#include "platform/log.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/settings.h"

namespace tark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// tm_isdst = -1 lets mktime decide daylight saving for that date, giving the local wall time that
// the log prints.
Clock::wall_time local_time(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void set_mtime(const fs::path& p, Clock::wall_time t) { fs::last_write_time(p, std::chrono::file_clock::from_sys(t)); }

class LogFiles : public testing::Test {
protected:
    void SetUp() override {
        // The "logs" directory is nested in a per-test directory and is never created here, so
        // open_file has to create it. SetUp removes the parent to clear an earlier run's files.
        dir_ = fs::temp_directory_path() /
               ("log_test." + std::to_string(::getpid()) + "." +
                testing::UnitTest::GetInstance()->current_test_info()->name()) /
               "logs";
        fs::remove_all(dir_.parent_path());
    }
    void TearDown() override { fs::remove_all(dir_.parent_path()); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        // Names are sorted because directory iteration order is unspecified.
        for (const auto& e : fs::directory_iterator(dir_)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string live() const { return slurp(dir_ / "tark.log"); }
    fs::path dir_;
};

// Each line is "YYYY/MM/DD HH:MM:SS.mmm [L] text" with the millisecond padded to three digits.
// errorf fills {} in order, while info writes braces literally. flush comes before reading because
// writes may be buffered.
TEST_F(LogFiles, LineFormatAndLevelTags) {
    TestClock clock(local_time(2024, 3, 10, 8, 5, 9, 42));
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));  // creates the directory
    log.debug("d");
    log.info("probe recv req begin");
    log.warn("w");
    log.errorf("get_p query {} err:{}", "select 1", "boom");
    log.info("braces {} stay as written");
    log.flush();
    EXPECT_EQ(live(),
              "2024/03/10 08:05:09.042 [D] d\n"
              "2024/03/10 08:05:09.042 [I] probe recv req begin\n"
              "2024/03/10 08:05:09.042 [W] w\n"
              "2024/03/10 08:05:09.042 [E] get_p query select 1 err:boom\n"
              "2024/03/10 08:05:09.042 [I] braces {} stay as written\n");
}

// Newline, carriage return and tab get short escapes. Other bytes below 0x20 and DEL become \x
// with two lowercase hex digits. Bytes from 0x80 up are copied unchanged.
TEST(LogText, ControlBytesAreEscapedAndTheRestKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 用户", "plain 用户"},
        {"a\nb\r\nc", "a\\nb\\r\\nc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\a\b\t\x0b\x0c", "\\x07\\x08\\t\\x0b\\x0c"},
        {"\x1b[2J\x1f \x7f~", "\\x1b[2J\\x1f \\x7f~"},
        {"\x80\xff", "\x80\xff"},  // bytes above ASCII are text of other encodings, kept
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "> ";
        append_line_text(out, c.in);
        EXPECT_EQ(out, "> " + c.out) << c.out;
    }
}

TEST_F(LogFiles, ControlBytesInAMessageStayInItsLine) {
    TestClock clock(local_time(2024, 3, 10, 8, 5, 9, 42));
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));
    // The 56-byte message contains a NUL, an escape sequence and a newline followed by a line that
    // mimics a log line; it must stay inside a single line.
    log.info(std::string("用户a\0\x1b[1A\n2024/03/10 08:05:09.042 [I] forged不在线", 56));
    log.flush();
    EXPECT_EQ(live(), "2024/03/10 08:05:09.042 [I] 用户a\\x00\\x1b[1A\\n2024/03/10 08:05:09.042 [I] forged不在线\n");
}

// Output goes only to stdout before the file opens and only to the file afterwards.
TEST_F(LogFiles, ConsoleUntilFileOpensThenFileOnly) {
    TestClock clock(local_time(2024, 3, 10, 8, 0, 0));
    Log log(clock);
    testing::internal::CaptureStdout();
    log.info("before");
    ASSERT_TRUE(log.open_file(dir_));
    log.info("after");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "2024/03/10 08:00:00.000 [I] before\n");
    EXPECT_EQ(live(), "2024/03/10 08:00:00.000 [I] after\n");
}

// Placing the directory under a regular file makes open_file fail. After that failure, a logged
// error reaches neither a file nor stdout.
TEST_F(LogFiles, UnopenableDirectoryGivesFalseAndNoOutput) {
    fs::create_directories(dir_.parent_path());
    std::ofstream(dir_.parent_path() / "plain-file") << "x";
    TestClock clock;
    Log log(clock);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(log.open_file(dir_.parent_path() / "plain-file" / "logs"));
    log.error("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The write two seconds later crosses midnight and rotates first. The rotated file takes the new
// day's date even though its lines are from the day before; the later write on the same day does
// not rotate.
TEST_F(LogFiles, NewDayRotatesUnderTheNewDaysDate) {
    TestClock clock(local_time(2024, 3, 10, 23, 59, 59));
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));
    log.info("late");
    clock.advance(2s);
    log.info("early");
    clock.advance(1h);
    log.info("same day");
    EXPECT_EQ(names(), (std::vector<std::string>{"tark.2024-03-11.001.log", "tark.log"}));
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-11.001.log"), "2024/03/10 23:59:59.000 [I] late\n");
    EXPECT_EQ(live(), "2024/03/11 00:00:01.000 [I] early\n2024/03/11 01:00:01.000 [I] same day\n");
}

// An existing live file last written on an earlier day is rotated at open, named with the current
// date.
TEST_F(LogFiles, ExistingFileBelongsToTheDayItWasLastWritten) {
    auto now = local_time(2024, 3, 10, 9, 0, 0);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "tark.log") << "yesterday\n";
    set_mtime(dir_ / "tark.log", now - 24h);
    TestClock clock(now);
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));
    log.info("today");
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-10.001.log"), "yesterday\n");
    EXPECT_EQ(live(), "2024/03/10 09:00:00.000 [I] today\n");
}

// An existing live file written earlier the same day is reopened for appending, and nothing is
// rotated.
TEST_F(LogFiles, ExistingFileOfTodayIsAppendedTo) {
    auto now = local_time(2024, 3, 10, 9, 0, 0);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "tark.log") << "earlier\n";
    set_mtime(dir_ / "tark.log", now - 1h);
    TestClock clock(now);
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));
    log.info("more");
    EXPECT_EQ(names(), std::vector<std::string>{"tark.log"});
    EXPECT_EQ(live(), "earlier\n2024/03/10 09:00:00.000 [I] more\n");
}

TEST_F(LogFiles, SizeLimitRotatesBeforeTheLineThatWouldReachIt) {
    TestClock clock(local_time(2024, 3, 10, 12, 0, 0));
    Log log(clock);
    // Each line "2024/03/10 12:00:00.000 [I] n\n" is 30 bytes; two fit under 90, a third would
    // reach it.
    ASSERT_TRUE(log.open_file(dir_, LogFileOptions{.max_bytes = 90}));
    for (int i = 1; i <= 7; ++i) log.info(std::to_string(i));
    EXPECT_EQ(names(), (std::vector<std::string>{"tark.2024-03-10.001.log", "tark.2024-03-10.002.log",
                                                 "tark.2024-03-10.003.log", "tark.log"}));
    const std::string p = "2024/03/10 12:00:00.000 [I] ";
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-10.001.log"), p + "1\n" + p + "2\n");
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-10.003.log"), p + "5\n" + p + "6\n");
    EXPECT_EQ(live(), p + "7\n");
}

TEST_F(LogFiles, OversizedLineStillWrittenWhole) {
    TestClock clock(local_time(2024, 3, 10, 12, 0, 0));
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_, LogFileOptions{.max_bytes = 10}));
    // A line longer than the limit still goes whole into the empty live file. The next line then
    // rotates it.
    log.info("a line far longer than the limit");
    log.info("next");
    EXPECT_EQ(names(), (std::vector<std::string>{"tark.2024-03-10.001.log", "tark.log"}));
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-10.001.log"),
              "2024/03/10 12:00:00.000 [I] a line far longer than the limit\n");
}

// Only names of the form tark.DATE.NNN.log count as rotated files. In these cases the age limit
// lies between 9 and 11 days, checked at open and again at each rotation.
TEST_F(LogFiles, RotatedFilesOlderThanKeepAreRemoved) {
    auto now = local_time(2024, 3, 20, 10, 0, 0);
    fs::create_directories(dir_);
    auto make = [&](const std::string& name, Clock::wall_time mtime) {
        std::ofstream(dir_ / name) << name;
        set_mtime(dir_ / name, mtime);
    };
    make("tark.2020-01-01.001.log", now - 11 * 24h);
    make("tark.2024-03-11.001.log", now - 9 * 24h);
    make("other.log", now - 30 * 24h);
    make("tark.txt", now - 30 * 24h);
    TestClock clock(now);
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_));
    EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "tark.2024-03-11.001.log", "tark.log", "tark.txt"}));

    // Two days on, the 9-day-old file has passed the limit and goes with the next rotation; the
    // file just rotated out stays, and the live file is never removed.
    log.info("day one");
    clock.advance(2 * 24h);
    log.info("day three");
    EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "tark.2024-03-22.001.log", "tark.log", "tark.txt"}));
}

TEST_F(LogFiles, OldestRotatedFilesGoWhenTheFolderPassesItsBound) {
    // Rotated files of 100 bytes each, of four days; lines of 30 bytes rotate the live file at 90.
    // The folder may hold 400 bytes: three rotated files beside a full live file.
    auto now = local_time(2024, 3, 20, 10, 0, 0);
    fs::create_directories(dir_);
    auto make = [&](const std::string& name, Clock::wall_time mtime) {
        std::ofstream(dir_ / name) << std::string(100, 'x');
        set_mtime(dir_ / name, mtime);
    };
    make("tark.2024-03-16.001.log", now - 4 * 24h);
    make("tark.2024-03-17.002.log", now - 3 * 24h - 1h);
    make("tark.2024-03-17.001.log", now - 3 * 24h - 1h);  // the same moment: the name decides
    make("tark.2024-03-18.001.log", now - 2 * 24h);
    make("other.log", now - 5 * 24h);  // not the log's own: never counted nor removed
    // other.log is rewritten to 1000 bytes, which alone would pass the bound, so keeping it proves
    // it is not counted.
    std::ofstream(dir_ / "other.log") << std::string(1000, 'o');
    TestClock clock(now);
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_, LogFileOptions{.max_bytes = 90, .max_total_bytes = 370}));
    // At open: 400 rotated bytes and a full live file of 90 may not pass 370, so the two oldest go.
    EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "tark.2024-03-17.002.log", "tark.2024-03-18.001.log",
                                                 "tark.log"}));
    // A rotation adds a file of 60 bytes: 260 and the live file's 90 fit.
    for (int i = 1; i <= 3; ++i) log.info(std::to_string(i));
    EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "tark.2024-03-17.002.log", "tark.2024-03-18.001.log",
                                                 "tark.2024-03-20.001.log", "tark.log"}));
    // The next one would make 320: the oldest goes, and the files rotated today stay.
    for (int i = 4; i <= 5; ++i) log.info(std::to_string(i));
    EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "tark.2024-03-18.001.log", "tark.2024-03-20.001.log",
                                                 "tark.2024-03-20.002.log", "tark.log"}));
    EXPECT_EQ(slurp(dir_ / "tark.2024-03-20.002.log"),
              "2024/03/20 10:00:00.000 [I] 3\n2024/03/20 10:00:00.000 [I] 4\n");
}

// The bound is read in MiB and shifted into bytes. Text that is not a number falls back to
// kLogMaxTotalMiB and records one problem message naming the key, the value and the fallback.
TEST(LogFileOptions, TotalBoundFromTheSettings) {
    std::vector<std::string> problems;
    EXPECT_EQ(log_file_options(Settings{}, problems).max_total_bytes, kLogMaxTotalMiB << 20);
    EXPECT_EQ(kLogMaxTotalMiB, 2048u);
    Settings s;
    s.set("log_max_total_mb", "500");
    EXPECT_EQ(log_file_options(s, problems).max_total_bytes, 500ull << 20);
    EXPECT_TRUE(problems.empty());
    s.set("log_max_total_mb", "lots");
    EXPECT_EQ(log_file_options(s, problems).max_total_bytes, kLogMaxTotalMiB << 20);
    EXPECT_EQ(problems, std::vector<std::string>{"log_max_total_mb = lots is not a number of MiB; 2048 is used"});
}

// Text up to kShownTextBytes is kept whole. Longer text is cut to at most that many bytes, never
// inside a UTF-8 character, followed by a marker and the full length. The cut point comes from
// "at_bound + b" being reported as 257 bytes.
TEST(ShownText, ShortTextWholeLongTextCutWithItsLength) {
    const std::string at_bound(kShownTextBytes, 'a');
    const std::string han = "用";  // 3 bytes: 85 fill 255 bytes, the 86th would cross the bound
    std::string hans;
    for (int i = 0; i < 100; ++i) hans += han;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"admin", "admin"},
        {at_bound, at_bound},
        {at_bound + "b", at_bound + "\xE2\x80\xA6(257 bytes)"},
        {std::string(15 << 20, 'n'), std::string(kShownTextBytes, 'n') + "\xE2\x80\xA6(15728640 bytes)"},
        {hans, hans.substr(0, 255) + "\xE2\x80\xA6(300 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_text(c.in), c.out) << c.in.size();
}

// The lowest unused number for the date is taken, so a gap at 002 is filled. Numbering starts at
// 001 separately for each date.
TEST_F(LogFiles, RotatedNameTakesTheFirstFreeNumber) {
    fs::create_directories(dir_);
    EXPECT_EQ(rotated_log_name(dir_, "2024-03-10"), "tark.2024-03-10.001.log");
    std::ofstream(dir_ / "tark.2024-03-10.001.log");
    std::ofstream(dir_ / "tark.2024-03-10.003.log");
    EXPECT_EQ(rotated_log_name(dir_, "2024-03-10"), "tark.2024-03-10.002.log");
    EXPECT_EQ(rotated_log_name(dir_, "2024-03-11"), "tark.2024-03-11.001.log");
}

// 8 threads write 300 lines each through rotation. Every line must match in full, every file must
// stay under max_bytes, and the total count shows none were lost or split.
TEST_F(LogFiles, ManyThreadsWriteWholeLines) {
    TestClock clock(local_time(2024, 3, 10, 12, 0, 0));
    Log log(clock);
    ASSERT_TRUE(log.open_file(dir_, LogFileOptions{.max_bytes = 20000}));
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) log.infof("thread {} line {} {}", t, i, std::string(20, 'x'));
        });
    for (auto& t : ts) t.join();
    log.flush();

    const std::regex line(R"(2024/03/10 12:00:00\.000 \[I\] thread \d line \d+ x{20})");
    int count = 0;
    for (const auto& name : names()) {
        std::istringstream in(slurp(dir_ / name));
        for (std::string l; std::getline(in, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
        EXPECT_LT(fs::file_size(dir_ / name), 20000u);
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// console ends its text with a newline; console_raw writes its text exactly as given.
TEST(Console, LinesAndRawText) {
    testing::internal::CaptureStdout();
    console("one");
    console_raw("two");
    console_raw(" three\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo three\n");
}

// Without an open file the line goes to stdout, stamped with the real time.
TEST(LogLine, RegexOnRealClock) {
    SystemClock clock;
    Log log(clock);
    testing::internal::CaptureStdout();
    log.error("x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[E\] x\n)"))) << out;
}

TEST(LogLine, LineBreaksInAMessageCannotForgeALine) {
    SystemClock clock;
    Log log(clock);
    testing::internal::CaptureStdout();
    log.info("p_id a\n2024/01/01 00:00:00.000 [E] forged\r");
    std::string out = testing::internal::GetCapturedStdout();
    // Exactly one newline shows the embedded line break was escaped rather than starting a forged
    // line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("a\\n2024/01/01 00:00:00.000 [E] forged\\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tark
