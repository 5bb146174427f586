// Layout rules of the inspection report PDFs: the break check with its footers, the counting pass
// against the rendering pass, row geometry, grouping, the attachment section, and the English
// translations. Drawing is recorded through a Canvas over a real (scratch) document, so text is
// measured with the real font.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "inspection/report_layout.h"
#include "inspection/report_pdf.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace tark::inspection::report {
namespace {

namespace fs = std::filesystem;

// This font file is copied under both file names the report registers.
const std::string kSystemFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// One recorded drawing operation and the page it went to.
struct Op {
    enum Kind { Page, Width, Line, Text, Cell, Image } kind;
    // The page the op was recorded on.
    int page;
    double x = 0, y = 0, w = 0, h = 0;  // Line: (x, y) to (w, h)
    std::string s;
};

// Forwards page breaks, fonts, line width and text splitting to a DocumentCanvas over a real
// document, so measurement and page count are real; lines, texts, cells and images are only
// recorded.
class RecordingCanvas : public Canvas {
public:
    explicit RecordingCanvas(pdf::Document& doc) : inner_(doc) {}
    std::vector<Op> ops;
    // Starts at 1 because the document is given its first page before recording.
    int page = 1;

    void add_page() override {
        inner_.add_page();
        // Incremented before recording, so the Page op carries the new page's number.
        ++page;
        add(Op::Page);
    }
    void set_font(std::string_view f, double size) override { inner_.set_font(f, size); }
    void set_line_width(double width) override {
        add(Op::Width, width);
        inner_.set_line_width(width);
    }
    void line(double x1, double y1, double x2, double y2) override { add(Op::Line, x1, y1, x2, y2); }
    void text(double x, double y, std::string_view s) override { add(Op::Text, x, y, 0, 0, s); }
    void cell(double x, double y, double w, double h, std::string_view s, pdf::HAlign, pdf::VAlign) override {
        add(Op::Cell, x, y, w, h, s);
    }
    std::vector<std::string> split_text(std::string_view s, double width) override {
        // Wrapping uses the real font metrics.
        return inner_.split_text(s, width);
    }
    void image(const std::string& path, double x, double y, double w, double h) override {
        add(Op::Image, x, y, w, h, path);
    }

    // First op of that kind with exactly this text, or nullptr.
    const Op* find(Op::Kind k, const std::string& s) const {
        for (const auto& op : ops)
            if (op.kind == k && op.s == s) return &op;
        return nullptr;
    }
    std::vector<const Op*> all(Op::Kind k, const std::string& prefix = "") const {
        std::vector<const Op*> out;
        for (const auto& op : ops)
            if (op.kind == k && op.s.rfind(prefix, 0) == 0) out.push_back(&op);
        return out;
    }

private:
    void add(Op::Kind k, double x = 0, double y = 0, double w = 0, double h = 0, std::string_view s = {}) {
        ops.push_back(Op{k, page, x, y, w, h, std::string(s)});
    }
    DocumentCanvas inner_;
};

bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

class ReportLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One directory per process serves the whole suite, with the font directory and two upload
        // directories under it.
        dir_ =
            new std::string((fs::temp_directory_path() / ("tark-report-unit-" + std::to_string(::getpid()))).string());
        fs::create_directories(*dir_ + "/fonts");
        fs::create_directories(*dir_ + "/upload_report");
        fs::create_directories(*dir_ + "/upload_report_file");
        fs::copy_file(kSystemFont, *dir_ + "/fonts/simfang.ttf", fs::copy_options::overwrite_existing);
        fs::copy_file(kSystemFont, *dir_ + "/fonts/微软雅黑.ttf", fs::copy_options::overwrite_existing);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }

    // Each test points the context at its own clock, log and program directory.
    void SetUp() override {
        ctx_.clock = &clock_;
        ctx_.log = &log_;
        ctx_.program_dir = *dir_;
        opts_.font_dir = *dir_ + "/fonts";
    }

    std::string attach_dir() const { return *dir_ + "/upload_report"; }
    void put_attachment(const std::string& name, const std::string& content) {
        std::ofstream(attach_dir() + "/" + name, std::ios::binary) << content;
    }

    // Records one language's rendering pass with the total the counting pass gives.
    RecordingCanvas record(bool english, const report_multi_template& r, int* total = nullptr) {
        // The counting pass runs first, and its total goes to the rendering pass so footers read
        // "p/total".
        int t = english ? get_pdf_en_pagesize(ctx_, r, opts_) : get_pdf_cn_pagesize(ctx_, r, opts_);
        if (total) *total = t;
        // The scratch document discards its output and is held by the fixture rather than as a
        // local, so it lives past this call.
        scratch_ = std::make_unique<pdf::Document>(pdf::Document::Output::Discard);
        scratch_->add_page();
        // An empty message means the fonts registered.
        EXPECT_EQ(register_fonts(*scratch_, opts_.font_dir).message.value_or(""), "");
        RecordingCanvas c(*scratch_);
        int reached = english ? lay_out_en(c, r, t, attach_dir()) : lay_out_cn(c, r, t, attach_dir());
        // The lay-out functions return the page they ended on, which must be the canvas's page.
        EXPECT_EQ(reached, c.page);
        return c;
    }

    static std::string* dir_;
    SystemClock clock_;
    Log log_{clock_};
    core::Context ctx_;
    PdfOptions opts_;
    std::unique_ptr<pdf::Document> scratch_;
};

std::string* ReportLayout::dir_ = nullptr;

// Fills both languages with the same texts, with result "合格" and judgement "√".
Inspection_info_ex item(std::string group, std::string requirement, std::string method = "", std::string attach = "") {
    Inspection_info_ex it;
    it.inspection_items_cn = group;
    it.inspection_items_en = group;
    it.inspection_rs_cn = it.inspection_rs_en = std::move(requirement);
    it.inspection_scheme_cn = it.inspection_scheme_en = std::move(method);
    it.attach_file = std::move(attach);
    it.result = "合格";
    it.if_ok = "√";
    return it;
}

// A report of many multi-line items spread over several groups.
report_multi_template long_report() {
    report_multi_template r;
    r.p_name_cn = "产品A";
    r.p_name_en = "Part A";
    r.time = "2024-05-06";
    r.inspection_node = "入库";
    // Forty items, seven per group (i/7 gives groups 0 to 5), each with a two-line requirement.
    for (int i = 0; i < 40; ++i)
        r.inspection_data.push_back(item("group " + std::to_string(i / 7),
                                         "requirement text number " + std::to_string(i) + " with words\nsecond line",
                                         "method " + std::to_string(i)));
    return r;
}

TEST_F(ReportLayout, BreakCheckIsStrictAndPlacesTheFooterOfThePageLeft) {
    pdf::Document doc(pdf::Document::Output::Discard);
    doc.add_page();
    ASSERT_EQ(register_fonts(doc, opts_.font_dir).message.value_or(""), "");
    doc.set_font(kFontFang, 14);
    RecordingCanvas c(doc);
    // 7 is the total shown in footers; it need not match the pages actually used.
    Layout l(c, 7);

    l.y = kContentBottom - 20;
    EXPECT_FALSE(l.check(20));  // ending exactly on the content bottom still fits
    EXPECT_EQ(l.y, kContentBottom - 20);
    EXPECT_TRUE(c.ops.empty());

    // Half a point over: the page-1 footer "1/7" is drawn, a page is added, the width is reset to
    // 0.1 and y returns to the top margin.
    EXPECT_TRUE(l.check(20.5));
    EXPECT_EQ(l.cur_page(), 2);
    EXPECT_TRUE(near(l.y, kMarginTop));
    ASSERT_EQ(c.ops.size(), 3u);
    EXPECT_EQ(c.ops[0].kind, Op::Text);
    EXPECT_EQ(c.ops[0].s, "1/7");
    EXPECT_EQ(c.ops[0].page, 1);
    EXPECT_TRUE(near(c.ops[0].x, 412.980952) && near(c.ops[0].y, 569.557239));
    EXPECT_EQ(c.ops[1].kind, Op::Page);
    EXPECT_EQ(c.ops[2].kind, Op::Width);
    EXPECT_EQ(c.ops[2].x, 0.1);

    // A row of 25 lines never fits: it moves once, even from the top margin, and runs over.
    EXPECT_TRUE(l.check(25 * 20));
    EXPECT_EQ(l.cur_page(), 3);
    // finish writes the last page's footer with the given total, "3/7".
    l.finish();
    EXPECT_EQ(c.all(Op::Text).back()->s, "3/7");
}

TEST_F(ReportLayout, EveryPageHasOneFooterAndTheCountingPassMatchesTheRendering) {
    for (bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "cn");
        report_multi_template r = long_report();
        int total = 0;
        RecordingCanvas c = record(english, r, &total);
        ASSERT_GE(total, 3);
        EXPECT_EQ(c.page, total);

        // Footers are recognised by their fixed position.
        std::map<int, std::vector<std::string>> footers;
        for (const auto& op : c.ops)
            if (op.kind == Op::Text && near(op.x, kFooterX) && near(op.y, kFooterY)) footers[op.page].push_back(op.s);
        ASSERT_EQ(static_cast<int>(footers.size()), total);
        for (int p = 1; p <= total; ++p)
            EXPECT_EQ(footers[p], std::vector<std::string>{std::to_string(p) + "/" + std::to_string(total)});

        // Every rule is 0.1 wide: each page sets the width before its first line.
        double width = 2;
        for (const auto& op : c.ops) {
            if (op.kind == Op::Page) width = 2;
            if (op.kind == Op::Width) width = op.x;
            if (op.kind == Op::Line) {
                ASSERT_EQ(width, 0.1) << "page " << op.page;
            }
        }
        // Nothing but an over-high row runs below the content bottom; a moved row starts at the top.
        for (const auto& op : c.ops)
            if (op.kind == Op::Line) {
                // For a Line, y and h hold the two y ends.
                EXPECT_LE(std::max(op.y, op.h), kContentBottom + 1e-9);
            }
        const Op* first_line_p2 = nullptr;
        for (const auto& op : c.ops)
            if (op.kind == Op::Line && op.page == 2 && !first_line_p2) first_line_p2 = &op;
        ASSERT_TRUE(first_line_p2);
        // The first rule on page 2 sits at the top margin, as a moved row must.
        EXPECT_TRUE(near(first_line_p2->y, kMarginTop));

        // The real document has the pages the counting pass said.
        pdf::Document doc;
        doc.add_page();
        ASSERT_EQ(register_fonts(doc, opts_.font_dir).message.value_or(""), "");
        DocumentCanvas dc(doc);
        EXPECT_EQ(english ? lay_out_en(dc, r, total, attach_dir()) : lay_out_cn(dc, r, total, attach_dir()), total);
        // The real document ends with exactly the counted pages.
        EXPECT_EQ(doc.page_count(), total);
    }
}

TEST_F(ReportLayout, SmallReportHasOneFooterAndFixedRowPositions) {
    report_multi_template r;
    // An empty group name before any named group draws no group row.
    r.inspection_data = {item("", "a\nb\nc", "x\ny")};
    r.inspection_data[0].result = "OK";

    RecordingCanvas cn = record(false, r);
    EXPECT_EQ(cn.page, 1);
    EXPECT_EQ(cn.all(Op::Text, "1/").size(), 1u);
    ASSERT_TRUE(cn.find(Op::Text, "1/1"));
    // No group row for an empty leading name; the item row starts below the 20-high header row.
    EXPECT_TRUE(cn.all(Op::Cell, "1.").empty());
    // The header row's top plus its height of 20.
    double top = 195.885522 + 20;
    const Op* a = cn.find(Op::Cell, "a");
    const Op* x = cn.find(Op::Cell, "x");
    const Op* y = cn.find(Op::Cell, "y");
    const Op* ok = cn.find(Op::Cell, "OK");
    ASSERT_TRUE(a && x && y && ok);
    EXPECT_TRUE(near(a->y, top)) << a->y;
    // The item row is 60 high for three lines of 20. The two method lines are centred, so they
    // start 10 lower and sit 20 apart: top+10 and top+30.
    EXPECT_TRUE(near(x->y, top + 10) && near(y->y, top + 30));
    // Column widths are 300 for the requirement, 150 for the method, 100 for the result and 50 for
    // the judgement, 600 in all, the width of the remark row.
    EXPECT_TRUE(near(a->x, kMarginLeft) && near(a->w, 300) && near(x->x, kMarginLeft + 300) && near(x->w, 150));
    // The result cell spans the whole row height.
    EXPECT_TRUE(near(ok->y, top) && near(ok->h, 60) && near(ok->w, 100));
    EXPECT_TRUE(near(cn.find(Op::Cell, "√")->w, 50));
    // The remark row follows the 60-high item row.
    const Op* remark = cn.all(Op::Cell, "备注：")[0];
    EXPECT_TRUE(near(remark->y, top + 60) && near(remark->w, 600));

    // English: the header row is 40 high, so the item row starts at 235.885522; the result is
    // translated (none offered here: empty), the judgement shown as stored.
    RecordingCanvas en = record(true, r);
    ASSERT_TRUE(en.find(Op::Cell, "a"));
    EXPECT_TRUE(near(en.find(Op::Cell, "a")->y, 235.885522));
    EXPECT_FALSE(en.find(Op::Cell, "OK"));
    EXPECT_TRUE(near(en.find(Op::Cell, "Criteria")->y, 215.885522));
    const Op* label2 = en.find(Op::Cell, "(pass/fail)");
    ASSERT_TRUE(label2);
    EXPECT_TRUE(near(label2->y, 235.885522 + 60 + 20 + 20));
}

// A group row is drawn when a name differs from the previous item's, numbered in sequence, and an
// empty name after a named one gets a bare number. Chinese: "",外观,外观,尺寸,外观,"" gives 1 to 4;
// English: "",Look,Look,Look,Size,"" gives 1 to 3.
TEST_F(ReportLayout, GroupRowsFollowEachLanguagesNames) {
    report_multi_template r;
    struct {
        const char* cn;
        const char* en;
    } names[] = {{"", ""}, {"外观", "Look"}, {"外观", "Look"}, {"尺寸", "Look"}, {"外观", "Size"}, {"", ""}};
    for (auto n : names) {
        auto it = item(n.cn, "r");
        it.inspection_items_en = n.en;
        r.inspection_data.push_back(it);
    }
    auto groups = [](const RecordingCanvas& c) {
        std::vector<std::string> out;
        // Group rows are taken as cells 150 wide whose text starts with a digit and has a dot.
        for (const auto& op : c.ops)
            if (op.kind == Op::Cell && op.w == 150 && op.s.size() > 1 &&
                std::isdigit(static_cast<unsigned char>(op.s[0])) && op.s.find('.') != std::string::npos)
                out.push_back(op.s);
        return out;
    };
    EXPECT_EQ(groups(record(false, r)), (std::vector<std::string>{"1.外观", "2.尺寸", "3.外观", "4."}));
    EXPECT_EQ(groups(record(true, r)), (std::vector<std::string>{"1.Look", "2.Size", "3."}));
}

TEST_F(ReportLayout, AttachmentSection) {
    put_attachment("notes.txt", "first line\r\n\r\nsecond\n");
    report_multi_template r;
    // The five items: a missing image, a text file given with a directory, a missing text file, an
    // upper-case extension and a bare ".txt".
    r.inspection_data = {item("", "", "", "gone.png"), item("", "", "", "../notes.txt"),
                         item("", "", "", "missing.txt"), item("", "", "", "notes.TXT"), item("", "", "", ".txt")};
    RecordingCanvas c = record(false, r);

    auto images = c.all(Op::Image);
    ASSERT_EQ(images.size(), 1u);  // a missing image keeps its box and caption
    EXPECT_EQ(images[0]->s, attach_dir() + "/gone.png");
    // The image box is 421 by 277.5, and its caption sits 20 below the box.
    EXPECT_TRUE(near(images[0]->w, 421) && near(images[0]->h, 277.5));
    const Op* cap = c.find(Op::Text, "附件：gone.png");
    ASSERT_TRUE(cap);
    EXPECT_TRUE(near(cap->y, images[0]->y + 277.5 + 20));

    // The directory part is dropped to find the file, the caption shows the name as given; the
    // empty line takes no room.
    const Op* tcap = c.find(Op::Text, "附件：../notes.txt");
    const Op* l1 = c.find(Op::Text, "first line");
    const Op* l2 = c.find(Op::Text, "second");
    ASSERT_TRUE(tcap && l1 && l2);
    EXPECT_TRUE(near(l1->y, tcap->y + 20) && near(l2->y, tcap->y + 40));
    // Only two captions: the missing text file, the upper-case extension and the bare ".txt" show
    // none.
    EXPECT_EQ(c.all(Op::Text, "附件：").size(), 2u);
}

TEST_F(ReportLayout, EnglishImageStartsARowLower) {
    // A text attachment ending where the Chinese image still fits on page 2 but the English one,
    // a row lower, does not.
    std::string text = "t0";
    // Fifteen lines, t0 to t14.
    for (int i = 1; i < 15; ++i) text += "\nt" + std::to_string(i);
    put_attachment("long.txt", text);
    report_multi_template r;
    r.inspection_data = {item("", "", "", "long.txt"), item("", "", "", "pic.jpg")};

    int total_cn = 0, total_en = 0;
    RecordingCanvas cn = record(false, r, &total_cn);
    RecordingCanvas en = record(true, r, &total_en);
    ASSERT_EQ(cn.all(Op::Image).size(), 1u);
    ASSERT_EQ(en.all(Op::Image).size(), 1u);
    const Op* ci = cn.all(Op::Image)[0];
    const Op* ei = en.all(Op::Image)[0];
    // The Chinese image fits on page 2; the English one moves to the top of page 3, and each
    // counting pass agrees.
    EXPECT_EQ(ci->page, 2);
    EXPECT_EQ(ei->page, 3);
    EXPECT_TRUE(near(ei->y, kMarginTop));
    EXPECT_EQ(total_cn, 2);
    EXPECT_EQ(total_en, 3);
}

TEST(ReportAttachments, KindsAndTextLines) {
    struct {
        const char* name;
        AttachKind kind;
    } cases[] = {{"a.txt", AttachKind::Text},  {"a.b.txt", AttachKind::Text}, {"a.TXT", AttachKind::None},
                 {".txt", AttachKind::None},   {"noext", AttachKind::None},   {"p.jpeg", AttachKind::Image},
                 {"p.png", AttachKind::Image}, {"p.jpg", AttachKind::Image},  {"p.JPG", AttachKind::None},
                 {"p.gif", AttachKind::None},  {"", AttachKind::None}};
    // Extensions match case-sensitively, and the part before the dot must not be empty.
    for (auto c : cases) EXPECT_EQ(attachment_kind(c.name), c.kind) << c.name;

    std::string path = (fs::temp_directory_path() / ("tark-attach-" + std::to_string(::getpid()) + ".txt")).string();
    std::string long_line(5000, 'a');
    // GBK "中文", an invalid GBK line, a CRLF line, an empty line, and a long last line without a
    // line feed.
    std::ofstream(path, std::ios::binary) << "abc\r\n\r\n\xD6\xD0\xCE\xC4\n\x81\n" << long_line;
    auto lines = read_text_attachment(path);
    fs::remove(path);
    ASSERT_TRUE(lines);
    // CR before LF is dropped and GBK becomes UTF-8. A line that is no GBK is left out, and a
    // 5000-byte line splits into 4096 and 904.
    EXPECT_EQ(*lines, (std::vector<std::string>{"abc", "", "中文", std::string(4096, 'a'), std::string(904, 'a')}));
    // Once the file is removed, reading yields nothing.
    EXPECT_FALSE(read_text_attachment(path));
}

TEST(ReportTranslations, EnglishValues) {
    struct {
        std::string (*fn)(std::string_view);
        const char* stored;
        const char* shown;
    } cases[] = {
        {english_step_line, "入库", "Inspection step：In stock"},
        {english_step_line, "出库", "Inspection step：Out of stock"},
        {english_step_line, "退库", "Inspection step：Return to stock"},
        {english_step_line, " 入库", "Inspection step："},
        {english_step_line, "", "Inspection step："},
        {english_judgment, "合格", "pass"},
        {english_judgment, "不合格", "fail"},
        {english_judgment, "pass", ""},
        {english_judgment, "", ""},
        {english_treatment, "退货或换货", "Return or Exchange"},
        {english_treatment, "返工返修", "Rework and repair"},
        {english_treatment, "报废", "Scrap"},
        {english_treatment, "其他", "Others"},
        {english_treatment, "其他 ", ""},
    };
    // Stored values must match exactly, so a leading blank gives the empty text or the bare step
    // label.
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.stored), c.shown) << c.stored;

    Inspection_info_ex it;
    it.result = "合格";
    // The result is looked up among result_contain pairs, the last match wins, and no match gives
    // the empty text.
    EXPECT_EQ(english_result(it), "");  // nothing offered
    it.result_contain = {{"合格", "OK"}, {"不合格", "NG"}};
    EXPECT_EQ(english_result(it), "OK");
    it.result_contain.push_back({"合格", "Fine"});
    EXPECT_EQ(english_result(it), "Fine");  // the later of two matches
    it.result = "其他";
    EXPECT_EQ(english_result(it), "");
}

}  // namespace
}  // namespace tark::inspection::report
