#pragma once
// The page machinery both report languages share, and the two layouts built on it. A layout draws
// onto a Canvas, so the counting pass, the rendering pass and the tests run the very same
// placements and break checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "inspection/report_records.h"
#include "platform/pdf/pdf.h"

namespace tark::inspection::report {

// Page geometry, in points from the page's top-left corner (A4 landscape).
inline constexpr double kPageW = pdf::kPageWidth;
inline constexpr double kPageH = pdf::kPageHeight;
inline constexpr double kMarginTop = kPageH / 29.7 * 2.54;
inline constexpr double kMarginLeft = kPageW / 21 * 1.91;
inline constexpr double kContentBottom = kPageH - kMarginTop;
inline constexpr double kFooterX = 0.5 * kPageW - 0.2 * kPageW / 21;
inline constexpr double kFooterY = kPageH - 0.5 * kMarginTop;
inline constexpr double kRowUnit = 20;
inline constexpr double kRuleWidth = 0.1;
inline constexpr double kAttachTextWidth = kPageW - 2 * kMarginLeft;
inline constexpr double kImageW = 0.5 * kPageW;
inline constexpr double kImageH = (kPageH - 20 - 20) * 0.5;

inline constexpr const char* kFontFang = "simfang";
inline constexpr const char* kFontGroup = "wr";

// The drawing operations the layouts use. Errors of the writer are of no interest to a layout:
// fonts are registered before it starts and a missing image only leaves its box empty.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void add_page() = 0;
    virtual void set_font(std::string_view family, double size) = 0;
    virtual void set_line_width(double width) = 0;
    virtual void line(double x1, double y1, double x2, double y2) = 0;
    // Text with its left end at x and its baseline at y.
    virtual void text(double x, double y, std::string_view s) = 0;
    // A borderless cell whose top-left corner is (x, y).
    virtual void cell(double x, double y, double w, double h, std::string_view s, pdf::HAlign ha, pdf::VAlign va) = 0;
    // The word-wrap split with the current font; an empty text gives no lines.
    virtual std::vector<std::string> split_text(std::string_view s, double width) = 0;
    virtual void image(const std::string& path, double x, double y, double w, double h) = 0;
};

// A Canvas drawing into a pdf::Document (a Discard one for the counting pass).
class DocumentCanvas : public Canvas {
public:
    explicit DocumentCanvas(pdf::Document& doc) : doc_(doc) {}
    void add_page() override;
    void set_font(std::string_view family, double size) override;
    void set_line_width(double width) override;
    void line(double x1, double y1, double x2, double y2) override;
    void text(double x, double y, std::string_view s) override;
    void cell(double x, double y, double w, double h, std::string_view s, pdf::HAlign ha, pdf::VAlign va) override;
    std::vector<std::string> split_text(std::string_view s, double width) override;
    void image(const std::string& path, double x, double y, double w, double h) override;

private:
    pdf::Document& doc_;
};

// Registers "simfang" from <font_dir>/simfang.ttf, then "wr" from <font_dir>/微软雅黑.ttf. A failure
// answers -1 with the writer's text for it (the second font is then not tried).
core::Outcome register_fonts(pdf::Document& doc, const std::string& font_dir);

// The running position, the page number and the break check of one document.
class Layout {
public:
    Layout(Canvas& canvas, int total_page) : canvas_(canvas), total_page_(total_page) {}

    Canvas& canvas() { return canvas_; }
    double y = kMarginTop;  // where the next row or line starts
    int cur_page() const { return cur_page_; }

    // Before a row or line of height h: when it would end below the content bottom (ending on it
    // still fits), the page gets its footer and the layout goes on at the top margin of a new page.
    // Answers whether a new page was begun. A row higher than a page moves once and runs over.
    bool check(double h);
    // The footer of the last page; the document is complete afterwards.
    void finish();

    void hline(double at_y, double x1, double x2);
    void vline(double x, double top, double h);

private:
    void footer();

    Canvas& canvas_;
    int cur_page_ = 1;
    int total_page_;
};

// Lays out a whole report with `total_page` in the footers, on a canvas whose first page is added
// and whose fonts are registered; attachments are read from `attach_dir`. Answers the page number
// reached after the last footer.
int lay_out_cn(Canvas& canvas, const report_multi_template& r, int total_page, const std::string& attach_dir);
int lay_out_en(Canvas& canvas, const report_multi_template& r, int total_page, const std::string& attach_dir);

// The lines of a text attachment as the report shows them: split at line feeds (a carriage return
// before one dropped), lines longer than 4096 bytes in pieces of 4096, each decoded from GBK and
// left out when it is not GBK. nullopt when the file cannot be opened.
std::optional<std::vector<std::string>> read_text_attachment(const std::string& path);

// How an attachment name is shown in the attachment section.
enum class AttachKind { None, Text, Image };
// The name's extension: from its last "." on, "" when there is no "." or only a leading one.
std::string attachment_extension(std::string_view name);
AttachKind attachment_kind(std::string_view name);

// The English report's translations of stored values (exact, byte for byte).
std::string english_step_line(std::string_view inspection_node);
std::string english_judgment(std::string_view fin_result);
std::string english_treatment(std::string_view treatment);
// The result_en of the last offered result whose result_cn is the item's result, or "".
std::string english_result(const Inspection_info_ex& item);

}  // namespace tark::inspection::report
