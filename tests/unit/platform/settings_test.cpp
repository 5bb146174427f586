/*
 * Tests the settings reader: text of `key = value` lines whose keys match without regard to ASCII
 * case, where only the global lines and a `[prod]` section count. It also covers whole-number
 * reading that falls back to a default and reports one problem line, and parse errors that name
 * the line and what was expected. Loading looks for `conf/app.conf` under the working directory
 * first and the start directory second. The `SettingsFiles` fixture gives each test its own
 * temporary tree, named by process id and test name, which is removed both before and after the
 * test.
 */
#include "platform/settings.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tark {
namespace {

namespace fs = std::filesystem;

// Global lines are read first, and a `[prod]` value replaces a global one for the same key
// whatever its case. The section name itself matches case-insensitively (`[PROD]`). A `;` starts a
// comment even after a value, so `database` reads `tark`. The password comes only from `[PROD]`
// because `[other]` is skipped. A missing key reads as the empty string.
TEST(Settings, KeysIgnoreCaseAndProdWins) {
    Settings s = Settings::parse_text(
        "; embedded default\n"
        "SERVER = global-host\n"
        "User=sa\n"
        "database = tark ; trailing comment\n"
        "port=8080\n"
        "[other]\n"
        "password=not-this\n"
        "[PROD]\n"
        "server=prod-host\n"
        "Password = secret\n");
    EXPECT_EQ(s.get("server"), "prod-host");
    EXPECT_EQ(s.get("Server"), "prod-host");
    EXPECT_EQ(s.get("user"), "sa");
    EXPECT_EQ(s.get("USER"), "sa");
    EXPECT_EQ(s.get("database"), "tark");
    EXPECT_EQ(s.get("password"), "secret");
    EXPECT_EQ(s.get("missing"), "");
}

// A key that appears only under another section is invisible, even when nothing else defines it.
TEST(Settings, OtherSectionsAreNotRead) {
    Settings s = Settings::parse_text("[dev]\nserver=dev-host\n[prod]\nuser=u\n");
    EXPECT_EQ(s.get("server"), "");
    EXPECT_EQ(s.get("user"), "u");
}

// A default-constructed Settings reads empty for every key. `set` replaces a parsed value, and its
// key also matches case-insensitively.
TEST(Settings, EmptyAndSet) {
    Settings s;
    EXPECT_EQ(s.get("server"), "");
    s = Settings::parse_text("[prod]\nserver=a\n");
    s.set("SERVER", "b");
    EXPECT_EQ(s.get("server"), "b");
}

// Each case writes `Idle_Timeout` under `[prod]` (or writes nothing) and reads it with default 60
// and upper bound `most`. Only plain decimal digits not above `most` are taken, and leading zeros
// are allowed. An empty value behaves like an absent key and reports nothing. A sign, suffix,
// fraction, or a value past UINT64_MAX or past `most` yields 60 and exactly one line built from
// the key as asked, the raw value, the description and the default.
TEST(Settings, WholeNumbersAndTheLineForABadOne) {
    const struct {
        const char* value;  // nullptr: the key is absent
        uint64_t most;
        uint64_t expect;
        const char* problem;  // the line told, or ""
    } cases[] = {
        {nullptr, UINT64_MAX, 60, ""},
        {"", UINT64_MAX, 60, ""},
        {"0", UINT64_MAX, 0, ""},
        {"007", UINT64_MAX, 7, ""},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX, ""},
        {"18446744073709551616", UINT64_MAX, 60,
         "idle_timeout = 18446744073709551616 is not a number of seconds; 60 is used"},
        {"999999999", 999'999'999, 999'999'999, ""},
        {"1000000000", 999'999'999, 60, "idle_timeout = 1000000000 is not a number of seconds; 60 is used"},
        {"soon", UINT64_MAX, 60, "idle_timeout = soon is not a number of seconds; 60 is used"},
        {"-5", UINT64_MAX, 60, "idle_timeout = -5 is not a number of seconds; 60 is used"},
        {"+5", UINT64_MAX, 60, "idle_timeout = +5 is not a number of seconds; 60 is used"},
        {"5s", UINT64_MAX, 60, "idle_timeout = 5s is not a number of seconds; 60 is used"},
        {"1.5", UINT64_MAX, 60, "idle_timeout = 1.5 is not a number of seconds; 60 is used"},
    };
    for (const auto& c : cases) {
        // An absent value writes no text at all, so the key is missing rather than empty.
        Settings s = Settings::parse_text(c.value ? std::string("[prod]\nIdle_Timeout = ") + c.value + "\n" : "");
        std::vector<std::string> problems;
        EXPECT_EQ(s.get_uint("idle_timeout", 60, "a number of seconds", problems, c.most), c.expect)
            << (c.value ? c.value : "(absent)");
        // The whole problem list is compared, so a good value must add no line and a bad one
        // exactly one.
        EXPECT_EQ(problems, *c.problem ? std::vector<std::string>{c.problem} : std::vector<std::string>{})
            << (c.value ? c.value : "(absent)");
    }
}

TEST(Settings, MalformedTextThrowsWithTheLineAndWhatWasExpected) {
    const std::pair<const char*, const char*> cases[] = {
        {"a=1\n[unclosed\nb=2\n", "line 2: expected `]` to close the section name"},
        {"a=1\njust text\n", "line 2: expected `key = value` or `[section]`"},
        {"; note\n\n  [prod\r\n", "line 3: expected `]` to close the section name"},
        {"\xEF\xBB\xBFserver\n", "line 1: expected `key = value` or `[section]`"},
    };
    for (const auto& [bad, said] : cases) {
        try {
            Settings::parse_text(bad);
            // ADD_FAILURE rather than FAIL, so the loop still checks the remaining cases.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error parsing settings text: ") + said);
        }
    }
}

class SettingsFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests from sharing a tree;
        // removing first clears anything left by an aborted run.
        root_ = fs::temp_directory_path() / ("settings_test." + std::to_string(::getpid()) + "." +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "start");
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const fs::path& dir, const std::string& text) {
        fs::create_directories(dir / "conf");
        // Binary mode writes CR LF and BOM bytes exactly as given.
        std::ofstream(dir / "conf" / "app.conf", std::ios::binary) << text;
    }
    fs::path root_;
};

// `found` starts as "stale" to show that load clears it when neither file exists. A file under
// `start` is used only while `work` has none; once `work` has one, it wins.
TEST_F(SettingsFiles, LookupOrder) {
    fs::path work = root_ / "work", start = root_ / "start", found = "stale";
    Settings none = Settings::load(work, start, &found);
    EXPECT_EQ(none.get("server"), "");
    EXPECT_TRUE(found.empty());

    write(start, "server=from-start\n");
    EXPECT_EQ(Settings::load(work, start, &found).get("server"), "from-start");
    EXPECT_EQ(found, start / "conf" / "app.conf");

    write(work, "server=from-work\n");
    EXPECT_EQ(Settings::load(work, start, &found).get("server"), "from-work");
    EXPECT_EQ(found, work / "conf" / "app.conf");
}

// For a file, the message names the file path where text parsing says "settings text", followed by
// the same line message.
TEST_F(SettingsFiles, MalformedFileThrowsWithPathAndLine) {
    fs::path work = root_ / "work";
    write(work, "server=x\nuser=y\n[prod\n");
    try {
        Settings::load(work, root_ / "start");
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find((work / "conf" / "app.conf").string()), std::string::npos) << m;
        EXPECT_EQ(m, "Error parsing " + (work / "conf" / "app.conf").string() +
                         ": line 3: expected `]` to close the section name");
    }
}

// The BOM is not part of the first key and the CR is not part of any value, so `Server` and `user`
// read cleanly.
TEST_F(SettingsFiles, ByteOrderMarkAndCrLfAreAccepted) {
    write(root_ / "work", "\xEF\xBB\xBFServer=h\r\n[prod]\r\nuser=u\r\n");
    Settings s = Settings::parse_file(root_ / "work" / "conf" / "app.conf");
    EXPECT_EQ(s.get("server"), "h");
    EXPECT_EQ(s.get("user"), "u");
}

// parse_file throws for a missing path. In load, a directory where `conf/app.conf` should be is
// not treated like a missing file: it throws, with the system's error text in parentheses.
TEST_F(SettingsFiles, UnreadableFileThrows) {
    EXPECT_THROW(Settings::parse_file(root_ / "no-such.conf"), SettingsError);
    // A directory in the file's place is no file without settings.
    fs::create_directories(root_ / "work" / "conf" / "app.conf");
    try {
        Settings::load(root_ / "work", root_ / "start");
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Error parsing " + (root_ / "work" / "conf" / "app.conf").string() +
                                             ": cannot open file (Is a directory)");
    }
}

}  // namespace
}  // namespace tark
