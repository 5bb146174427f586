/*
 * Draws the inspection record report, Chinese or English, onto a Canvas as a ruled table over a
 * seven-origin column Grid, with page breaks and "page/total" footers. Layout holds the running y
 * and the page counter; every row helper calls check with its height before taking its top, so a
 * row moves whole to a new page. Both layouts run the same order: title, header lines, table
 * header, group and item rows, remark, closing rows, signatures, attachments, then finish for the
 * last footer. Attachment text is read from disk as GBK lines.
 */
#include "inspection/report_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/http/http.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::inspection::report {

using pdf::HAlign;
using pdf::VAlign;

// ---- Canvas over a document

void DocumentCanvas::add_page() { doc_.add_page(); }
void DocumentCanvas::set_font(std::string_view family, double size) { doc_.set_font(family, size); }
void DocumentCanvas::set_line_width(double width) { doc_.set_line_width(width); }
void DocumentCanvas::line(double x1, double y1, double x2, double y2) { doc_.line(x1, y1, x2, y2); }

// The document's position is moved to (x, y) before every write, so no caller may rely on where an
// earlier write left it.
void DocumentCanvas::text(double x, double y, std::string_view s) {
    doc_.set_xy(x, y);
    doc_.text(s);
}

void DocumentCanvas::cell(double x, double y, double w, double h, std::string_view s, HAlign ha, VAlign va) {
    doc_.set_xy(x, y);
    doc_.cell(w, h, s, ha, va);
}

std::vector<std::string> DocumentCanvas::split_text(std::string_view s, double width) {
    return doc_.split_text(s, width);
}

void DocumentCanvas::image(const std::string& path, double x, double y, double w, double h) {
    doc_.image(path, x, y, w, h);
}

core::Outcome register_fonts(pdf::Document& doc, const std::string& font_dir) {
    // The file names begin with "/", so font_dir is passed without a trailing separator.
    for (const auto& [family, file] : {std::pair{kFontFang, "/simfang.ttf"}, std::pair{kFontGroup, "/微软雅黑.ttf"}})
        if (auto e = doc.register_font(family, font_dir + file); !e.empty()) return core::Outcome::failed(-1, e);
    return core::Outcome::done();
}

// ---- Running position and break check

bool Layout::check(double h) {
    // A row ending exactly on kContentBottom still fits; only one ending below it breaks.
    if (y + h <= kContentBottom) return false;
    // The footer goes on before the new page is added, so it lands on the page being closed.
    footer();
    canvas_.add_page();
    ++cur_page_;
    y = kMarginTop;
    // A new page starts with the writer's default width.
    canvas_.set_line_width(kRuleWidth);
    return true;
}

void Layout::finish() { footer(); }

// E.g. "2/5": total_page is whatever the caller passed, so it is only right when a counting pass
// supplied it.
void Layout::footer() { canvas_.text(kFooterX, kFooterY, fmt::format("{}/{}", cur_page_, total_page_)); }

void Layout::hline(double at_y, double x1, double x2) { canvas_.line(x1, at_y, x2, at_y); }
// Runs downward from top, since y grows toward the page bottom.
void Layout::vline(double x, double top, double h) { canvas_.line(x, top, x, top + h); }

// ---- Attachments

std::optional<std::vector<std::string>> read_text_attachment(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    constexpr size_t kPiece = 4096;
    std::vector<std::string> lines;
    // The buffer is cleared whether or not it decoded, so a non-GBK line is dropped and never
    // joined to the next one.
    auto emit = [&](std::string& raw) {
        if (auto text = gbk_to_utf8(raw)) lines.push_back(std::move(*text));
        raw.clear();
    };
    std::string raw;
    char buf[65536];
    size_t n;
    // A read error ends the file as its end would.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\n') {
                // A carriage return is dropped only right before a line feed; one at the very end
                // of the file stays.
                if (!raw.empty() && raw.back() == '\r') raw.pop_back();
                emit(raw);
                continue;
            }
            // The check comes before the push, so pieces are exactly 4096 bytes: a 4097-byte line
            // gives 4096 then 1, and a 4096-byte line ended by a line feed stays whole.
            if (raw.size() == kPiece) emit(raw);
            raw.push_back(c);
        }
    }
    std::fclose(f);
    // The last line, when the file does not end with a line feed.
    if (!raw.empty()) emit(raw);
    return lines;
}

std::string attachment_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    // E.g. "a.b.png" gives ".png"; ".txt" gives "" because its only dot is leading.
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot));
}

AttachKind attachment_kind(std::string_view name) {
    std::string ext = attachment_extension(name);
    // The comparison is case-sensitive: ".PNG" or ".TXT" give None and are left out of the
    // attachment section.
    if (ext == ".txt") return AttachKind::Text;
    if (ext == ".jpeg" || ext == ".png" || ext == ".jpg") return AttachKind::Image;
    return AttachKind::None;
}

// ---- Translations of the English report

std::string english_step_line(std::string_view node) {
    // An unknown node leaves just the label with its full-width colon.
    std::string line = "Inspection step：";
    if (node == "入库")
        line += "In stock";
    else if (node == "出库")
        line += "Out of stock";
    else if (node == "退库")
        line += "Return to stock";
    return line;
}

std::string english_judgment(std::string_view fin_result) {
    if (fin_result == "合格") return "pass";
    if (fin_result == "不合格") return "fail";
    return {};
}

std::string english_treatment(std::string_view treatment) {
    if (treatment == "退货或换货") return "Return or Exchange";
    if (treatment == "返工返修") return "Rework and repair";
    if (treatment == "报废") return "Scrap";
    if (treatment == "其他") return "Others";
    return {};
}

std::string english_result(const Inspection_info_ex& item) {
    std::string out;
    // No break: a later match overwrites an earlier one, and no match leaves "".
    for (const auto& r : item.result_contain)
        if (r.result_cn == item.result) out = r.result_en;
    return out;
}

namespace {

// ---- Rows both languages share

// Column origins base0..base6 and the widths of the result and judgement columns.
struct Grid {
    // base[i]..base[i+1] bounds column i, so the six table columns need seven origins.
    std::array<double, 7> base;
    double result_w;
    double judge_w;
    double left() const { return base[0]; }
    double right() const { return base[6]; }
};

// Offsets are from the left margin; for kGridCn result_w is 550 - 450 = 100 and judge_w 600 - 550
// = 50.
Grid make_grid(std::array<double, 7> offsets) {
    Grid g{};
    for (size_t i = 0; i < offsets.size(); ++i) g.base[i] = kMarginLeft + offsets[i];
    g.result_w = g.base[4] - g.base[3];
    g.judge_w = g.base[5] - g.base[4];
    return g;
}

const Grid kGridCn = make_grid({0, 150, 300, 450, 550, 600, 700});
// Column widths 150, 150, 150, 130, 80, 100 against the Chinese 150, 150, 150, 100, 50, 100; the
// attachment column is 100 wide in both.
const Grid kGridEn = make_grid({0, 150, 300, 450, 580, 660, 760});

void title(Layout& l, std::string_view text, int total_page) {
    Canvas& c = l.canvas();
    c.set_font(kFontFang, 22);
    c.cell(0, kMarginTop, kPageW, 30, text, HAlign::Center, VAlign::Top);
    console(fmt::format("报告总页码： {}", total_page));
}

// The four header lines; afterwards the running position is the top of the table header row.
void header_block(Layout& l, const std::array<std::string, 4>& lines, double check_h) {
    Canvas& c = l.canvas();
    c.set_font(kFontFang, 14);
    // Baselines at kMarginTop + 65, 85, 105 and 125.
    for (size_t i = 0; i < lines.size(); ++i) c.text(kMarginLeft, kMarginTop + 65 + 20 * i, lines[i]);
    // The running position starts at the last header line's baseline.
    l.y = kMarginTop + 125;
    // check_h is the 20 gap below plus the table header: 20 + 20 for the one-row Chinese header,
    // 20 + 40 for the two-row English one.
    l.check(check_h);
    // Set here as well, since check only sets the width when it breaks.
    c.set_line_width(kRuleWidth);
    l.y += 20;
}

void group_row(Layout& l, const Grid& g, int cnt, std::string_view name) {
    Canvas& c = l.canvas();
    double top = l.y;
    l.hline(top, g.left(), g.right());
    l.vline(g.base[0], top, kRowUnit);
    l.vline(g.base[6], top, kRowUnit);
    c.set_font(kFontGroup, 13);
    // The numbered name, e.g. "2.name", is limited to the 150-wide item column.
    c.cell(g.base[0], top, 150, kRowUnit, fmt::format("{}.{}", cnt, name), HAlign::Left, VAlign::Middle);
    l.hline(top + kRowUnit, g.left(), g.right());
    l.y += kRowUnit;
}

struct ItemTexts {
    std::string_view requirement, method, attach;
    std::string result;
    std::string_view judgement;
};

void item_row(Layout& l, const Grid& g, const ItemTexts& t) {
    Canvas& c = l.canvas();
    c.set_font(kFontFang, 14);
    // The widths match the columns: requirement 300 (base0..base2), method 150, attachment 100.
    auto context1 = c.split_text(t.requirement, 300);
    auto context2 = c.split_text(t.method, 150);
    auto context3 = c.split_text(t.attach, 100);
    console(fmt::format("attach_file lines: [{}] count: {}", fmt::join(context3, " "), context3.size()));
    // At least one row, so an item with all texts empty still takes a 20-high row.
    size_t max_h = std::max({size_t{1}, context1.size(), context2.size(), context3.size()});
    double h = kRowUnit * max_h;

    // The break check comes before top is read, so the whole row goes to the next page.
    l.check(h);
    double top = l.y;
    l.hline(top, g.left(), g.right());
    // No rule at base1: the requirement spans the item and requirement columns.
    for (int i : {0, 2, 3, 4, 5, 6}) l.vline(g.base[i], top, h);

    auto column = [&](const std::vector<std::string>& lines, double x, double w) {
        // Centres a short column: half a row unit per missing line, e.g. max_h 3 and one line puts
        // it at top + 20, the middle row.
        double first = top + (max_h - lines.size()) * 10.0;
        for (size_t j = 0; j < lines.size(); ++j)
            c.cell(x, first + kRowUnit * j, w, kRowUnit, lines[j], HAlign::Center, VAlign::Middle);
    };
    column(context1, g.base[0], 300);
    column(context2, g.base[2], 150);
    column(context3, g.base[5], 100);
    // Result and judgement are single cells spanning the full row height, centred vertically.
    c.cell(g.base[3], top, g.result_w, h, t.result, HAlign::Center, VAlign::Middle);
    c.cell(g.base[4], top, g.judge_w, h, t.judgement, HAlign::Center, VAlign::Middle);

    l.hline(top + h, g.left(), g.right());
    l.y = top + h;
}

// Group rows and item rows. A group row comes before an item whose group name differs from the
// current one, which starts empty: leading items without a name get none.
template <class Group, class Texts>
void items_table(Layout& l, const Grid& g, const std::vector<Inspection_info_ex>& items, Group group_of,
                 Texts texts_of) {
    // Starts empty, so leading items with an empty group name get no group row.
    std::string cur_item;
    int cnt = 0;
    for (const auto& item : items) {
        const std::string& name = group_of(item);
        if (name != cur_item) {
            // Only the group row's height is checked; its first item checks its own, and may land
            // on the next page.
            l.check(kRowUnit);
            cur_item = name;
            // Groups are numbered from 1 in the order they appear.
            ++cnt;
            group_row(l, g, cnt, name);
        }
        item_row(l, g, texts_of(item));
    }
}

void remark_row(Layout& l, const Grid& g, std::string_view text) {
    l.check(kRowUnit);
    double top = l.y;
    l.hline(top, g.left(), g.right());
    for (int i : {0, 5, 6}) l.vline(g.base[i], top, kRowUnit);
    // The text spans base0..base5, so no rules are drawn inside that span.
    l.canvas().cell(g.base[0], top, g.base[5] - g.base[0], kRowUnit, text, HAlign::Left, VAlign::Middle);
    l.hline(top + kRowUnit, g.left(), g.right());
    l.y += kRowUnit;
}

// A closing row: its label lines over each other in the first column and the value over the
// columns up to the attachment column. One label line makes a 20-high row, two a 40-high one.
void closing_row(Layout& l, const Grid& g, const std::vector<std::string_view>& label, std::string_view value) {
    double h = kRowUnit * label.size();
    l.check(h);
    Canvas& c = l.canvas();
    double top = l.y;
    l.hline(top, g.left(), g.right());
    for (int i : {0, 1, 5, 6}) l.vline(g.base[i], top, h);
    for (size_t j = 0; j < label.size(); ++j)
        c.cell(g.base[0], top + kRowUnit * j, 150, kRowUnit, label[j], HAlign::Left, VAlign::Middle);
    // The value spans base1..base5, filling the full row height.
    c.cell(g.base[1], top, g.base[5] - g.base[1], h, value, HAlign::Left, VAlign::Middle);
    l.y += h;
    l.hline(l.y, g.left(), g.right());
}

// Inspector and auditor over their dates; no rule between the two lines.
void signature_block(Layout& l, const Grid& g, const std::array<std::string, 4>& texts) {
    // Two 20-high lines; offsets of 200 are fixed, not taken from the grid.
    l.check(40);
    Canvas& c = l.canvas();
    double top = l.y;
    l.hline(top, g.left(), g.right());
    for (int i : {0, 5, 6}) l.vline(g.base[i], top, 40);
    c.cell(g.base[0], top, 200, kRowUnit, texts[0], HAlign::Left, VAlign::Middle);
    c.cell(g.base[0] + 200, top, 200, kRowUnit, texts[1], HAlign::Left, VAlign::Middle);
    c.cell(g.base[0], top + kRowUnit, 200, kRowUnit, texts[2], HAlign::Left, VAlign::Middle);
    c.cell(g.base[0] + 200, top + kRowUnit, 200, kRowUnit, texts[3], HAlign::Left, VAlign::Middle);
    l.hline(top + 40, g.left(), g.right());
    l.y += 40;
}

// Text attachments as their lines under a caption, images in the image box over their caption.
// `image_gap`: the English report leaves a row free above each image (none at a page's top).
void attachment_section(Layout& l, const std::vector<Inspection_info_ex>& items, const std::string& attach_dir,
                        std::string_view caption_prefix, bool image_gap) {
    Canvas& c = l.canvas();
    auto caption = [&](const std::string& name) {
        // The position advances before drawing because text takes y as its baseline: the caption
        // sits on the bottom of its row.
        l.check(kRowUnit);
        l.y += kRowUnit;
        c.text(kMarginLeft, l.y, std::string(caption_prefix) + name);
    };
    for (const auto& item : items) {
        const std::string& name = item.attach_file;
        std::string ext = attachment_extension(name);
        console(ext.empty() ? "attach_file: " + name : "attach_file: " + name + " ext: " + ext);
        AttachKind kind = attachment_kind(name);
        if (kind == AttachKind::None) continue;
        // Names that reduce to no plain file name are skipped; a path in the name is never
        // followed.
        std::string plain = http::plain_file_name(name);
        if (plain.empty()) continue;
        std::string path = attach_dir + "/" + plain;

        if (kind == AttachKind::Text) {
            auto lines = read_text_attachment(path);
            // An unopenable text file gets no caption either.
            if (!lines) continue;
            caption(name);
            for (const auto& line : *lines) {
                // Each line is wrapped to the content width, one 20-high row per piece, each
                // checked for a break.
                for (const auto& piece : c.split_text(line, kAttachTextWidth)) {
                    l.check(kRowUnit);
                    l.y += kRowUnit;
                    c.text(kMarginLeft, l.y, piece);
                }
            }
            continue;
        }

        // check answers true after a break, so the gap is skipped at a new page's top.
        if (image_gap && !l.check(kRowUnit)) l.y += kRowUnit;
        l.check(kImageH);
        // A missing or unreadable image leaves its box empty; the box takes its room all the same.
        c.image(path, kMarginLeft, l.y, kImageW, kImageH);
        l.y += kImageH;
        // The caption comes after the image, below its box.
        caption(name);
    }
}

}  // namespace

// ---- The Chinese report

int lay_out_cn(Canvas& c, const report_multi_template& r, int total_page, const std::string& attach_dir) {
    const Grid& g = kGridCn;
    // Page 1 at kMarginTop; the canvas's first page was added by the caller.
    Layout l(c, total_page);
    title(l, "检验记录报告", total_page);
    header_block(l,
                 {"产品型号及名称：" + r.p_name_cn, "检验依据：" + r.p_ibase_cn, "检测时间：" + r.time,
                  "检验节点：" + r.inspection_node},
                 40);

    double top = l.y;
    l.hline(top, g.left(), g.right());
    // All seven origins get a rule, unlike item rows, which leave base1 out.
    for (double x : g.base) l.vline(x, top, kRowUnit);
    const char* labels[] = {"检验项目", "检验要求", "检验方法", "结果", "判定", "附件"};
    for (int i = 0; i < 6; ++i)
        c.cell(g.base[i], top, g.base[i + 1] - g.base[i], kRowUnit, labels[i], HAlign::Center, VAlign::Middle);
    l.hline(top + kRowUnit, g.left(), g.right());
    l.y += kRowUnit;

    items_table(
        l, g, r.inspection_data,
        [](const Inspection_info_ex& it) -> const std::string& { return it.inspection_items_cn; },
        [](const Inspection_info_ex& it) {
            // The stored result is shown as is; the English layout maps it through english_result.
            return ItemTexts{it.inspection_rs_cn, it.inspection_scheme_cn, it.attach_file, it.result, it.if_ok};
        });

    remark_row(l, g, "备注：□为定性判断，合格√，不合格×  ⊙为定量判断，记录数据");
    closing_row(l, g, {"最终结果(合格/不合格)"}, r.fin_result);
    closing_row(l, g, {"不合格处理方式"}, r.non_conformity_treatment);
    signature_block(l, g,
                    {"检验员：" + r.Inspector, "审核员：" + r.Auditor, "日 期：" + r.time, "日 期：" + r.Audit_time});
    attachment_section(l, r.inspection_data, attach_dir, "附件：", false);
    l.finish();
    // After finish; a counting pass feeds this back as total_page.
    return l.cur_page();
}

// ---- The English report

int lay_out_en(Canvas& c, const report_multi_template& r, int total_page, const std::string& attach_dir) {
    const Grid& g = kGridEn;
    Layout l(c, total_page);
    title(l, "Inspection Record Report", total_page);
    header_block(l,
                 {"Part Number & Part Name：" + r.p_name_en, "Inspection referred document：" + r.p_ibase_en,
                  "Inspection time：" + r.time, english_step_line(r.inspection_node)},
                 60);

    // Two rows high; every label but the criteria's second line stands in the upper half.
    double top = l.y;
    l.hline(top, g.left(), g.right());
    // The header is two rows high; only the criteria column has a second label line.
    for (double x : g.base) l.vline(x, top, 2 * kRowUnit);
    const char* labels[] = {"Inspection item",   "Inspection/Testing", "Inspection method",
                            "Inspection result", "Judgment",           "Remark"};
    for (int i = 0; i < 6; ++i)
        c.cell(g.base[i], top, g.base[i + 1] - g.base[i], kRowUnit, labels[i], HAlign::Center, VAlign::Middle);
    c.cell(g.base[1], top + kRowUnit, g.base[2] - g.base[1], kRowUnit, "Criteria", HAlign::Center, VAlign::Middle);
    l.y += 2 * kRowUnit;
    l.hline(l.y, g.left(), g.right());

    items_table(
        l, g, r.inspection_data,
        [](const Inspection_info_ex& it) -> const std::string& { return it.inspection_items_en; },
        [](const Inspection_info_ex& it) {
            return ItemTexts{it.inspection_rs_en, it.inspection_scheme_en, it.attach_file, english_result(it),
                             it.if_ok};
        });

    remark_row(l, g, "Remark：□Attribute judgment, pass √, fail ×   ⊙ measurement judgment, record data.");
    // Two label lines make this a 40-high row.
    closing_row(l, g, {"Final judgment", "(pass/fail)"}, english_judgment(r.fin_result));
    closing_row(l, g, {"Non-conformity", "treatment"}, english_treatment(r.non_conformity_treatment));
    signature_block(
        l, g, {"Inspected by：" + r.Inspector, "Checked by：" + r.Auditor, "Date：" + r.time, "Date：" + r.Audit_time});
    // true: each image gets a free row above it unless it starts a page.
    attachment_section(l, r.inspection_data, attach_dir, "attach file：", true);
    l.finish();
    return l.cur_page();
}

}  // namespace tark::inspection::report
