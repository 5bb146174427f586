#include "inspection/report_pdf.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "core/outcome.h"
#include "inspection/inspection_state.h"
#include "inspection/report_layout.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "platform/pdf/pdf.h"

namespace tark::inspection {

namespace {

constexpr db::Query kSetFile{"update_report_file",
                             "update [inspection_report] set [file]=? where [p_name]=? and [serial]=?"};
constexpr db::Query kSetFileEn{"update_report_file",
                               "update [inspection_report] set [file_en]=? where [p_name]=? and [serial]=?"};

using LayOut = int (*)(report::Canvas&, const report_multi_template&, int, const std::string&);

int page_count(core::Context& ctx, const report_multi_template& r, const PdfOptions& opts, LayOut lay_out) {
    pdf::Document doc(pdf::Document::Output::Discard);
    doc.use_image_cache(opts.images);
    doc.add_page();
    if (auto fonts = report::register_fonts(doc, opts.font_dir); !fonts.ok()) {
        ctx.log->error(*fonts.message);
        return 0;
    }
    report::DocumentCanvas canvas(doc);
    return lay_out(canvas, r, 1, ctx.dir("upload_report"));
}

// "<nanoseconds since the epoch>.pdf", taken when the file is written. Two documents finished
// within one clock tick (or a clock set back to a time already used) would otherwise share a
// name and the later one would replace the earlier report's file.
std::string output_name(core::Context& ctx, const std::string& dir) {
    static std::atomic<int64_t> last{0};
    int64_t ns = unix_nanos(ctx.clock->now());
    int64_t prev = last.load();
    for (;;) {
        int64_t next = std::max(ns, prev + 1);
        if (last.compare_exchange_weak(prev, next)) {
            ns = next;
            break;
        }
    }
    std::error_code ec;
    while (std::filesystem::exists(dir + "/" + std::to_string(ns) + ".pdf", ec)) ns = ++last;
    return std::to_string(ns) + ".pdf";
}

// Returns the written file's name, or "" when the fonts could not be registered or the file not written.
std::string render(core::Context& ctx, const report_multi_template& r, const PdfOptions& opts, LayOut lay_out,
                   const char* who) {
    pdf::Document doc;
    doc.use_image_cache(opts.images);
    doc.add_page();
    if (auto fonts = report::register_fonts(doc, opts.font_dir); !fonts.ok()) {
        ctx.log->error(*fonts.message);
        return {};
    }
    int total_page = page_count(ctx, r, opts, lay_out);
    report::DocumentCanvas canvas(doc);
    lay_out(canvas, r, total_page, ctx.dir("upload_report"));

    std::string dir = ctx.dir("upload_report_file");
    std::string name = output_name(ctx, dir);
    // A file that is not there must not be named on the report's row: a ledger would offer it.
    if (auto e = doc.write(dir + "/" + name); !e.empty()) {
        ctx.log->error(std::string(who) + " write Error: " + e);
        return {};
    }
    return name;
}

}  // namespace

bool create_pdf_step(core::Context& ctx) {
    auto report = ctx.inspection->g_report_data.try_pop();
    if (!report) return false;
    pdf::ImageCache images;
    PdfOptions opts{ctx.inspection->report_font_dir(), &images};
    // Each language gets its own copy of the report. One report that cannot be rendered must not
    // end the loop that every later report waits on.
    auto guarded = [&](void (*render)(core::Context&, const report_multi_template&, const PdfOptions&),
                       report_multi_template copy) {
        try {
            render(ctx, copy, opts);
        } catch (const std::exception& e) {
            ctx.log->error(std::string("create_pdf_g Error: ") + e.what());
        }
    };
    guarded(create_pdf_cn, *report);
    guarded(create_pdf_en, std::move(*report));
    return true;
}

int get_pdf_cn_pagesize(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts) {
    return page_count(ctx, report, opts, report::lay_out_cn);
}

int get_pdf_en_pagesize(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts) {
    return page_count(ctx, report, opts, report::lay_out_en);
}

void create_pdf_cn(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts) {
    std::string name = render(ctx, report, opts, report::lay_out_cn, "create_pdf_cn");
    if (!name.empty()) update_report_file(ctx, report, name, "");
}

void create_pdf_en(core::Context& ctx, const report_multi_template& report, const PdfOptions& opts) {
    std::string name = render(ctx, report, opts, report::lay_out_en, "create_pdf_en");
    if (!name.empty()) update_report_file(ctx, report, "", name);
}

void update_report_file(core::Context& ctx, const report_multi_template& report, const std::string& file,
                        const std::string& file_en) {
    auto update = [&](const db::Query& q, const std::string& name) {
        if (name.empty()) return;
        core::logged(ctx, "update_report_file Exec Error: ", core::LogAt::Info, [&] {
            ctx.db->exec(q, {name, report.p_name_cn, report.serial_sets});
        });
    };
    update(kSetFile, file);
    update(kSetFileEn, file_en);
}

}  // namespace tark::inspection
