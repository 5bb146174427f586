#pragma once
// The PDF loop and the Chinese and English inspection reports.
#include <string>

#include "core/context.h"
#include "inspection/report_records.h"
#include "platform/pdf/pdf.h"

namespace tark::inspection {

struct PdfOptions {
    // Where simfang.ttf and 微软雅黑.ttf are read from.
    std::string font_dir = ".";
    // Image attachments decoded once for every pass of both languages of one report; null: each
    // pass reads its images itself.
    pdf::ImageCache* images = nullptr;
};

// One pass of the PDF loop (create_pdf_g): takes the next report off g_report_data without
// waiting and renders its Chinese and then its English report with the state's font directory. Answers false when the queue was
// empty.
bool create_pdf_step(core::Context& ctx);

// Render one language's report, write it into upload_report_file and record its name on the
// report's rows. A font that cannot be registered is logged and leaves no file and no name.
void create_pdf_cn(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts = {});
void create_pdf_en(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts = {});

// The counting passes: the number of pages the report will have, 0 when the fonts cannot be
// registered.
int get_pdf_cn_pagesize(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts = {});
int get_pdf_en_pagesize(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts = {});

// Sets [file] and/or [file_en] (each only when its name is not empty) on the rows of
// inspection_report whose p_name is the report's p_name_cn and whose serial is its serial_sets.
void update_report_file(core::Context& ctx, const report_multi_template& report, const std::string& file,
                        const std::string& file_en);

}  // namespace tark::inspection
