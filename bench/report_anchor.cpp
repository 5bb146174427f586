// report_anchor: the physical anchor of bench/report_pdf.sh and its fixtures.
//   report_anchor photo OUT W H       a W x H JPEG of a noisy colour field (a stand-in for a
//                                     phone's photo: detail everywhere, a few MB)
//   report_anchor body OUT UUID SERIALS [PHOTO]
//                                     the request body of a report submission by admin for the
//                                     units SERIALS (joined with ","), each unit's report the bench
//                                     report, with PHOTO as the first item's attachment
//   report_anchor draw FONT_DIR OUT_DIR COUNT
//                                     the anchor: COUNT times the Chinese and the English PDF of
//                                     the bench report, drawn by cairo alone (the same texts at the
//                                     same places in the same fonts, one FreeType face per font file
//                                     opened once), each written to its own file in OUT_DIR; prints
//                                     "anchor_ms_per_pdf <ms>" (wall time, bounded to 120 s) and
//                                     "anchor_cpu_ms_per_pdf <ms>" (processor time)
// The texts and positions are taken once, before the clock starts, from the server's own layout
// through a recording canvas, so both draw the very same pages.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include <jpeglib.h>
#include FT_FREETYPE_H

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "inspection/report_layout.h"
#include "inspection/report_records.h"
#include "platform/json/record.h"
#include "platform/pdf/pdf.h"

using namespace tark;
using namespace tark::inspection;

namespace {

// Twelve items in four groups, with requirement and method texts that wrap over two to three
// lines, as a typical incoming inspection has them.
report_multi_template bench_report(const std::string& photo) {
    report_multi_template r;
    r.p_name_cn = "传感器HX-1 方向传感器";
    r.p_name_en = "Sensor HX-1 directional sensor";
    r.p_ibase_cn = "GB/T 2828.1-2012 计数抽样检验程序";
    r.p_ibase_en = "GB/T 2828.1-2012 sampling procedures for inspection by attributes";
    r.time = "2024-05-06";
    r.inspection_node = "入库";
    r.fin_result = "合格";
    r.non_conformity_treatment = "返工返修";
    r.Inspector = "admin";
    r.Auditor = "li";
    r.Audit_time = "2024-05-07";
    const char* groups_cn[] = {"外观", "尺寸", "电气性能", "包装"};
    const char* groups_en[] = {"Appearance", "Dimensions", "Electrical performance", "Packing"};
    // Item i belongs to group i/3: items 0 to 2 are Appearance, 3 to 5 Dimensions, 6 to 8
    // Electrical performance, and 9 to 11 Packing.
    for (int i = 0; i < 12; ++i) {
        Inspection_info_ex it;
        it.inspection_items_cn = groups_cn[i / 3];
        it.inspection_items_en = groups_en[i / 3];
        it.inspection_rs_cn =
            "外观无划伤、无变形、无毛刺，标识清晰完整，尺寸符合图纸要求，第" + std::to_string(i + 1) + "项";
        it.inspection_rs_en =
            "The surface shall be free of scratches, dents and burrs; marking legible; item " + std::to_string(i + 1);
        it.inspection_scheme_cn = "目视检查，游标卡尺测量";
        it.inspection_scheme_en = "Visual check and caliper measurement";
        it.inspection_type = "定性";
        it.result_contain = {{"合格", "OK"}, {"不合格", "NG"}};
        it.result = "合格";
        // Only the first item carries the photo. draw mode passes an empty one.
        if (i == 0) it.attach_file = photo;
        r.inspection_data.push_back(std::move(it));
    }
    return r;
}

// Writes a W by H RGB JPEG at quality 85. libjpeg's standard error manager ends the process on a
// compression error instead of throwing.
int photo(const std::string& out, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + out);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    // The fixed seed makes every run write the same image for the same W and H.
    std::mt19937 rng(42);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    // jpeg_write_scanlines advances next_scanline, which ends the loop after H rows.
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            // One noise value from 0 to 31 is added to all three channels of a pixel. Red ramps
            // with x, green ramps with y, and blue repeats every 128 along diagonals. Example: at
            // w=4000 and x=2000, red is 127 plus the noise. Red and green wrap modulo 256 near the
            // far edges, while blue peaks at 127+31=158.
            const unsigned noise = rng() & 0x1F;
            row[3 * x] = static_cast<unsigned char>((x * 255 / w + noise) & 0xFF);
            row[3 * x + 1] = static_cast<unsigned char>((y * 255 / h + noise) & 0xFF);
            row[3 * x + 2] = static_cast<unsigned char>(((x + y) & 0x7F) + noise);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return 0;
}

int body(const std::string& out, const std::string& uuid, const std::string& serials, const std::string& photo) {
    report_multi_template r = bench_report(photo);
    r.serial_sets = serials;
    // One result per unit for every item.
    size_t units = 1;
    for (char c : serials) units += c == ',';
    for (auto& it : r.inspection_data) {
        it.result.clear();
        // One verdict per unit, joined by commas. For 3 units the result is "合格,合格,合格".
        for (size_t u = 0; u < units; ++u) it.result += u ? ",合格" : "合格";
    }
    std::ofstream f(out, std::ios::binary);
    // uuid and the encoded report are written into the envelope as given. The exit code is 1 if
    // the stream failed.
    f << R"({"opuser":"admin","opuser_uuid":")" << uuid << R"(","data":)" << json::encode(r) << "}";
    return f ? 0 : 1;
}

// ---- The anchor

struct Op {
    // One recorded canvas call, replayed in order by draw.
    enum Kind { Page, Font, Width, Line, Text, Cell } kind = Page;
    bool group_font = false;
    // The call's numbers. For Font and Width, a is the size or width. For Line, (a,b) to (c,d).
    // For Text, the position (a,b). For Cell, x, y, w and h.
    double a = 0, b = 0, c = 0, d = 0;
    std::string s;
    pdf::HAlign ha = pdf::HAlign::Left;
    pdf::VAlign va = pdf::VAlign::Top;
};

// Records what a layout draws; the splits are the server's, measured once here.
class Recorder : public report::Canvas {
public:
    // Holds references, so the document and the op list must outlive the recorder.
    Recorder(pdf::Document& doc, std::vector<Op>& ops) : doc_(doc), ops_(ops) {}
    void add_page() override { add(Op::Page); }
    // The font is also set on the document, so later split_text calls measure with it. Only the
    // kFontGroup family marks an op for the group face; every other family is drawn in the other
    // face.
    void set_font(std::string_view family, double size) override {
        doc_.set_font(family, size);
        add(Op::Font, size).group_font = family == report::kFontGroup;
    }
    void set_line_width(double w) override { add(Op::Width, w); }
    void line(double x1, double y1, double x2, double y2) override { add(Op::Line, x1, y1, x2, y2); }
    void text(double x, double y, std::string_view s) override { add(Op::Text, x, y).s = s; }
    void cell(double x, double y, double w, double h, std::string_view s, pdf::HAlign ha, pdf::VAlign va) override {
        Op& op = add(Op::Cell, x, y, w, h);
        op.s = s;
        op.ha = ha;
        op.va = va;
    }
    // Splitting is measured by the real document, so the recorded lines wrap where the server's
    // do.
    std::vector<std::string> split_text(std::string_view s, double width) override { return doc_.split_text(s, width); }
    // Images are not recorded, so the replay draws no photo.
    void image(const std::string&, double, double, double, double) override {}

private:
    // Returns a reference into the vector, which stays valid only until the next emplace_back.
    // Every caller fills it at once.
    Op& add(Op::Kind kind, double a = 0, double b = 0, double c = 0, double d = 0) {
        Op& op = ops_.emplace_back();
        op.kind = kind;
        op.a = a, op.b = b, op.c = c, op.d = d;
        return op;
    }
    pdf::Document& doc_;
    std::vector<Op>& ops_;
};

// Lays out twice. The second pass receives the number the first pass returned as `total`, and only
// the second pass's ops are kept, because each pass clears the list.
std::vector<Op> record(const report_multi_template& r, const std::string& font_dir, bool english) {
    auto lay_out = english ? report::lay_out_en : report::lay_out_cn;
    int total = 0;
    std::vector<Op> ops;
    for (int pass = 0; pass < 2; ++pass) {
        ops.clear();
        pdf::Document doc(pdf::Document::Output::Discard);
        doc.add_page();
        // A missing or unreadable font throws, with the message that register_fonts gave.
        if (auto e = report::register_fonts(doc, font_dir); !e.ok()) throw std::runtime_error(*e.message);
        Recorder rec(doc, ops);
        total = lay_out(rec, r, total, "/nonexistent");
    }
    return ops;
}

// Opens face 0 of the file. FT_LOAD_NO_BITMAP makes cairo draw from outlines and ignore any
// embedded bitmaps. anchor creates each face once and shares it across every PDF.
cairo_font_face_t* face_of(FT_Library lib, const std::string& path) {
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) throw std::runtime_error("cannot open font " + path);
    return cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_BITMAP);
}

void draw(const std::vector<Op>& ops, cairo_font_face_t* fang, cairo_font_face_t* group, const std::string& path) {
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), pdf::kPageWidth, pdf::kPageHeight);
    cairo_t* cr = cairo_create(s);
    cairo_font_options_t* fo = cairo_font_options_create();
    // Outline and metric hinting are off, so advances are not rounded to the pixel grid.
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    for (const Op& o : ops) {
        switch (o.kind) {
            // The surface starts with one page. A recorded Page ends the current page, and the
            // last page is emitted after the loop.
            case Op::Page:
                cairo_show_page(cr);
                break;
            case Op::Font:
                cairo_set_font_face(cr, o.group_font ? group : fang);
                cairo_set_font_size(cr, o.a);
                break;
            case Op::Width:
                cairo_set_line_width(cr, o.a);
                break;
            case Op::Line:
                cairo_move_to(cr, o.a, o.b);
                cairo_line_to(cr, o.c, o.d);
                cairo_stroke(cr);
                break;
            case Op::Text:
                cairo_move_to(cr, o.a, o.b);
                cairo_show_text(cr, o.s.c_str());
                break;
            // Only Center shifts horizontally, by half the unused width: w=100 with an advance of
            // 40 moves x by 30. Any other alignment starts at x.
            case Op::Cell: {
                double x = o.a;
                if (o.ha == pdf::HAlign::Center) {
                    cairo_text_extents_t te;
                    cairo_text_extents(cr, o.s.c_str(), &te);
                    x += (o.c - te.x_advance) / 2;
                }
                cairo_font_extents_t fe;
                cairo_font_extents(cr, &fe);
                // Top puts the baseline one ascent below y. Otherwise the text is centred in the
                // cell: y=50, h=20, ascent 9 and descent 3 give a baseline at 50+10+3=63.
                double y = o.va == pdf::VAlign::Top ? o.b + fe.ascent : o.b + o.d / 2 + (fe.ascent - fe.descent) / 2;
                cairo_move_to(cr, x, y);
                cairo_show_text(cr, o.s.c_str());
                break;
            }
        }
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes the file, so the status check after it catches write errors.
    cairo_surface_finish(s);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
    cairo_surface_destroy(s);
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Recording, the FreeType start and the font loading all happen before the clock. serial_sets
// names a single unit.
int anchor(const std::string& font_dir, const std::string& out_dir, int count) {
    report_multi_template r = bench_report("");
    r.serial_sets = "S1";
    const std::vector<Op> ops[2] = {record(r, font_dir, false), record(r, font_dir, true)};
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType cannot start");
    cairo_font_face_t* fang = face_of(lib, font_dir + "/simfang.ttf");
    cairo_font_face_t* group = face_of(lib, font_dir + "/微软雅黑.ttf");
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    int pdfs = 0;
    // A round writes the Chinese PDF and then the English one, so even-numbered files are Chinese
    // and odd-numbered files are English. The 120 s limit is checked only at the start of a round,
    // so a round in progress always finishes.
    for (int i = 0; i < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(120); ++i) {
        for (int lang = 0; lang < 2; ++lang, ++pdfs)
            draw(ops[lang], fang, group, out_dir + "/" + std::to_string(pdfs) + ".pdf");
    }
    // Both figures are divided by the number of PDFs actually written, which can be fewer than
    // 2*COUNT when the time limit stopped the loop.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("anchor_ms_per_pdf %.3f\n", ms / pdfs);
    std::printf("anchor_cpu_ms_per_pdf %.3f\n", (cpu_ms() - cpu_start) / pdfs);
    return 0;
}

}  // namespace

// Wrong usage exits with 2 and a thrown error exits with 1. atoi turns an unreadable number into
// 0.
int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "photo" && argc == 5) return photo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if (mode == "body" && (argc == 5 || argc == 6))
            return body(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
        if (mode == "draw" && argc == 5) return anchor(argv[2], argv[3], std::atoi(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_anchor: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: report_anchor photo OUT W H | body OUT UUID SERIALS [PHOTO] | draw FONT_DIR OUT_DIR COUNT\n");
    return 2;
}
