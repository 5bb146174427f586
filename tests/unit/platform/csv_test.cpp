#include "platform/csv.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tark {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CsvFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("csv_test." + std::to_string(::getpid()) + "." +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir_)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    fs::path dir_;
};

TEST(CsvField, QuotingTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"中文", "中文"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        {"\tlead", "\"\tlead\""},
        {"trail ", "trail "},
        {"in side", "in side"},
        {"\\.", "\"\\.\""},
        {"\\.x", "\\.x"},
        {"\xE3\x80\x80x", "\xE3\x80\x80x"},  // an ideographic space is not an ASCII blank
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << testing::PrintToString(c.in);
}

TEST_F(CsvFile, BomRowsAndLineEnds) {
    fs::path p = dir_ / "out.csv";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        CsvWriter w(f);
        w.bom();
        w.row({"用户名", "操作时间", "操作记录"});
        w.row(std::vector<std::string>{"张三", "2024-03-01 08:00:00", "删除, \"任务\""});
        w.row({"", "x", ""});
        EXPECT_TRUE(w.flush());
        EXPECT_FALSE(w.failed());
    }
    std::fclose(f);
    EXPECT_EQ(slurp(p),
              "\xEF\xBB\xBF"
              "用户名,操作时间,操作记录\n"
              "张三,2024-03-01 08:00:00,\"删除, \"\"任务\"\"\"\n"
              ",x,\n");
}

TEST_F(CsvFile, ContentAcrossBufferBoundariesIsExact) {
    // Rows of several lengths, one field longer than the whole buffer, so fills land on and
    // around every boundary.
    std::string expect;
    fs::path p = dir_ / "big.csv";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        CsvWriter w(f);
        w.bom();
        expect += "\xEF\xBB\xBF";
        for (int i = 0; i < 700; ++i) {
            std::string a = std::to_string(i), b(i % 37, 'x'), c = (i % 5 == 0) ? "q\"" + a : "中" + a;
            w.row({a, b, c});
            expect += a + "," + b + "," + csv_field(c) + "\n";
        }
        std::string huge(9000, 'h');
        w.row({huge, "end"});
        expect += huge + ",end\n";
        // Nothing is lost when the buffer is not flushed explicitly: the destructor does it.
    }
    std::fclose(f);
    ASSERT_GT(expect.size(), 3 * 4096u);
    EXPECT_EQ(slurp(p), expect);
}

TEST_F(CsvFile, RewindLeavesTheMarkAloneWhateverReachedTheFile) {
    // Rows past the buffer (on disk), and a failure before anything was written at all.
    for (int rows : {100, 0}) {
        fs::path p = dir_ / ("cut" + std::to_string(rows) + ".csv");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        {
            CsvWriter w(f, 64);
            w.bom();
            for (int i = 0; i < rows; ++i) w.row({"written", std::to_string(i)});
            w.row({"still buffered"});
            ASSERT_TRUE(w.rewind_to_bom());
            EXPECT_EQ(slurp(p), "\xEF\xBB\xBF") << rows;
            w.row({"after"});
        }
        std::fclose(f);
        EXPECT_EQ(slurp(p),
                  "\xEF\xBB\xBF"
                  "after\n")
            << rows;
    }
}

TEST(CsvWriter, WriteErrorIsReported) {
    std::FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr) << "/dev/full";
    {
        CsvWriter w(f, 16);
        for (int i = 0; i < 10; ++i) w.row({"0123456789", "abc"});
        EXPECT_FALSE(w.flush());
        EXPECT_TRUE(w.failed());
    }
    std::fclose(f);
}

TEST_F(CsvFile, AtomicFileReplacesOnCommitOnly) {
    fs::path target = dir_ / "export.csv";
    { std::ofstream(target) << "old"; }
    {
        AtomicFile af(target.string());
        ASSERT_TRUE(af.ok()) << af.error();
        std::fputs("new half", af.get());
        std::fflush(af.get());
        // Until commit a reader still sees the old content.
        EXPECT_EQ(slurp(target), "old");
        // Dropped without commit: the temporary file goes, the target stays.
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"export.csv"});

    {
        AtomicFile af(target.string());
        ASSERT_TRUE(af.ok()) << af.error();
        std::fputs("new content", af.get());
        EXPECT_EQ(names().size(), 2u);  // the temporary file sits in the same directory
        ASSERT_TRUE(af.commit()) << af.error();
        EXPECT_FALSE(af.commit());
    }
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(names(), std::vector<std::string>{"export.csv"});
}

TEST_F(CsvFile, AtomicFileTakesNamesUpToTheFileNameLimit) {
    const std::string name(250, 'n');  // with a suffix for its temporary file it would not fit
    AtomicFile af((dir_ / name).string());
    ASSERT_TRUE(af.ok()) << af.error();
    std::fputs("x", af.get());
    ASSERT_TRUE(af.commit()) << af.error();
    EXPECT_EQ(names(), std::vector<std::string>{name});
}

TEST_F(CsvFile, ExportFileWriterLetsGoOfTheFileBeforeItCloses) {
    // commit() closes the stdio file: the writer must hold it no longer, or a later write or its
    // destructor's flush would land in a freed FILE (valgrind and glibc's malloc checks see it).
    fs::path target = dir_ / "export.csv";
    {
        CsvExportFile out(target.string());
        ASSERT_TRUE(out.ok()) << out.error();
        out.csv().row({"a", "b"});
        ASSERT_TRUE(out.commit()) << out.error();
        EXPECT_TRUE(out.csv().failed());
        out.csv().row({"after"});
        EXPECT_FALSE(out.csv().flush());
        EXPECT_FALSE(out.csv().truncate());
    }
    EXPECT_EQ(slurp(target),
              "\xEF\xBB\xBF"
              "a,b\n");
    EXPECT_EQ(names(), std::vector<std::string>{"export.csv"});
}

TEST_F(CsvFile, AtomicFileInMissingDirectoryFails) {
    AtomicFile af((dir_ / "nope" / "x.csv").string());
    EXPECT_FALSE(af.ok());
    EXPECT_FALSE(af.error().empty());
    EXPECT_FALSE(af.commit());
}

}  // namespace
}  // namespace tark
