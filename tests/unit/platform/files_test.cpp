/*
 * Tests that is_temporary_name accepts only two exact name shapes. It also tests that
 * remove_temporary_files deletes just regular files of those shapes lying directly in the given
 * folder, returning how many it removed.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tark {
namespace {

namespace fs = std::filesystem;

// The true cases are ".tmp." or ".part." followed by two runs of digits separated by one dot, with
// nothing before or after. ".tmp.4242" lacks the second number, and "a.tmp.1.2" has a prefix.
TEST(TemporaryNames, OnlyTheWritersOwnPatterns) {
    struct Case {
        const char* name;
        bool temporary;
    } cases[] = {
        {".tmp.4242.1", true},     {".part.4242.17", true}, {".tmp.1.2.csv", false}, {".tmp.4242", false},
        {".tmp..1", false},        {".part.12.", false},    {".tmp.x1.2", false},    {"a.tmp.1.2", false},
        {"1700000000.csv", false}, {".tmp.note", false},    {".part", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

TEST(TemporaryNames, RemovalTakesOnlyTemporaryFilesOfTheFolderItself) {
    // The process id in the folder name keeps parallel runs apart. remove_all first clears
    // anything a failed run left behind.
    const fs::path dir = fs::temp_directory_path() / ("files_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / ".tmp.9.9");  // a directory of that name is left alone
    fs::create_directories(dir / "sub");
    for (const char* f : {".tmp.1.1", ".part.2.2", "keep.csv", "sub/.part.3.3"}) std::ofstream(dir / f) << "x";
    // Only two files go: ".tmp.9.9" is a directory, and "sub/.part.3.3" lies in a subfolder.
    EXPECT_EQ(remove_temporary_files(dir.string()), 2u);
    EXPECT_FALSE(fs::exists(dir / ".tmp.1.1"));
    EXPECT_FALSE(fs::exists(dir / ".part.2.2"));
    for (const char* f : {".tmp.9.9", "keep.csv", "sub/.part.3.3"}) EXPECT_TRUE(fs::exists(dir / f)) << f;
    // A folder that does not exist counts as zero removals rather than failing.
    EXPECT_EQ(remove_temporary_files((dir / "missing").string()), 0u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tark
