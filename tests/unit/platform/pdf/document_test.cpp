/*
 * Tests the PDF Document against a real TrueType collection: text measuring and line splitting,
 * font registration, image decoding and scaling, written output, and use from several threads. The
 * PdfDoc fixture gives each test its own scratch directory and a Document that already has font
 * "f" at size 14. Images are built in memory with cairo (PNG) and libjpeg (JPEG) and either
 * written into that directory or passed straight to detail::load_image and
 * detail::load_image_for_pdf. Written files are checked through raw byte searches and the
 * test::pdf_* helpers.
 */
#include "platform/pdf/pdf.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <cairo/cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include "platform/pdf/internal.h"
#include "platform/text.h"
#include "support/pdf_text.h"

namespace tark::pdf {
namespace {

namespace fs = std::filesystem;

const std::string kFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

using Lines = std::vector<std::string>;

// ---- Documents with the real font.

class PdfDoc : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // directory.
        dir_ = fs::temp_directory_path() / ("pdf_test." + std::to_string(::getpid()) + "." +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that stopped before TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Every PdfDoc test relies on font "f" being registered and selected at 14 before its body
        // runs.
        ASSERT_EQ(doc_.register_font("f", kFont), "");
        ASSERT_EQ(doc_.set_font("f", 14), "");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Writes raw bytes, so tests can place broken fonts and images as well as valid ones.
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    Document doc_;
};

// Code points of a UTF-8 text.
std::vector<std::string> chars_of(std::string_view s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_sequence_length(s, i);
        out.emplace_back(s.substr(i, n));
        i += n;
    }
    return out;
}

TEST_F(PdfDoc, MeasuresLatinAndChineseText) {
    EXPECT_EQ(doc_.measure(""), 0);
    double a = doc_.measure("检"), ab = doc_.measure("检验"), abc = doc_.measure("检验要");
    EXPECT_GT(a, 0);
    EXPECT_GT(ab, a);
    EXPECT_GT(abc, ab);
    EXPECT_GT(doc_.measure("Inspection"), doc_.measure("Insp"));
    ASSERT_EQ(doc_.set_font("f", 28), "");
    // Width scales with font size: doubling 14 to 28 doubles the measured width of the same text.
    EXPECT_NEAR(doc_.measure("检验"), 2 * ab, 1e-6);

    Document scratch(Document::Output::Discard);
    ASSERT_EQ(scratch.register_font("f", kFont), "");
    ASSERT_EQ(scratch.set_font("f", 28), "");
    // A document that discards its output measures text exactly as one that writes it.
    EXPECT_EQ(scratch.measure("检验 Inspection"), doc_.measure("检验 Inspection"));
}

TEST_F(PdfDoc, SplitsChineseTextByMeasuredCharacters) {
    const std::string text = "检验要求：外观无划伤、无变形，标识清晰完整，尺寸符合图纸要求";
    const double width = 100;
    // The rule itself, measured through the document: add while line + next character fits.
    Lines want{""};
    for (const auto& c : chars_of(text)) {
        // A new line starts only when the current one is non-empty, so a character wider than the
        // limit still goes alone on a line instead of leaving an empty line before it.
        if (!want.back().empty() && doc_.measure(want.back()) + doc_.measure(c) > width) want.emplace_back();
        want.back() += c;
    }
    ASSERT_GT(want.size(), 2u);
    std::string err;
    EXPECT_EQ(doc_.split_text(text, width, &err), want);
    EXPECT_EQ(err, "");
}

TEST_F(PdfDoc, SplitsLatinTextAtBlanks) {
    const std::string text = "The surface shall be free of scratches dents and burrs after assembly";
    Lines lines = doc_.split_text(text, 120);
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_LE(doc_.measure(l), 120) << l;
        // Rejoining with single blanks must give the input back, so each break consumed exactly
        // one blank.
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text);
    // Each break was forced: the next word would not have fitted.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        // Takes the first word of the next line; when that line has no blank, find returns npos
        // and substr keeps the whole line.
        std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(doc_.measure(lines[i] + " " + next_word), 120) << lines[i];
    }
}

TEST_F(PdfDoc, SplitWithoutFontIsAnError) {
    Document bare;
    std::string err;
    EXPECT_TRUE(bare.split_text("abc", 100, &err).empty());
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(bare.measure("abc"), 0);
}

TEST_F(PdfDoc, FontErrors) {
    put("notes.ttf", "this is not a font\n");
    fs::create_directories(dir_ / "dir.ttf");
    // A missing file, a text file, a directory and an empty path must each be refused.
    for (const std::string& bad : {path("missing.ttf"), path("notes.ttf"), path("dir.ttf"), std::string()}) {
        EXPECT_NE(doc_.register_font("g", bad), "") << bad;
    }
    // "g" was never registered successfully, and size 0 is refused for a registered font.
    EXPECT_NE(doc_.set_font("g", 14), "");
    EXPECT_NE(doc_.set_font("f", 0), "");
    // The font in use stays after a refused choice.
    EXPECT_GT(doc_.measure("abc"), 0);
}

TEST_F(PdfDoc, FontFileReplacedOnDiskIsReadAgain) {
    const std::string copy = path("微软雅黑.ttf");
    fs::copy_file(kFont, copy);
    EXPECT_EQ(doc_.register_font("wr", copy), "");
    // Registering the same name and path again succeeds.
    EXPECT_EQ(doc_.register_font("wr", copy), "");
    put("微软雅黑.ttf", "truncated");
    // After the file is overwritten on disk, registering again must read the new bytes and fail,
    // not reuse the earlier success.
    EXPECT_NE(doc_.register_font("wr", copy), "");
    fs::remove(copy);
    EXPECT_NE(doc_.register_font("wr", copy), "");
}

// ---- Images

std::string png_bytes(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0.5, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// A w x h JPEG of one colour given in the input colour space's components.
std::string jpeg_bytes(J_COLOR_SPACE space, std::vector<unsigned char> pixel, int w = 8, int h = 8) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    // The pixel's length sets the component count: 3 for RGB, 1 for greyscale, 4 for CMYK.
    c.input_components = static_cast<int>(pixel.size());
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row;
    // One row of w copies of the pixel, written again for every scanline.
    for (int x = 0; x < w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    // jpeg_mem_dest allocated buf, so it is freed here after copying.
    free(buf);
    return out;
}

TEST(PdfImage, DecodesJpegColourSpacesToRgb) {
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        std::vector<unsigned char> pixel;
        uint32_t rgb;
    } cases[] = {
        {"rgb", JCS_RGB, {200, 30, 60}, 0xC81E3C},
        {"grey", JCS_GRAYSCALE, {128}, 0x808080},
        // Adobe CMYK as Photoshop writes it, inverted: this is pure red (C 0, M 100%, Y 100%, K 0).
        {"cmyk", JCS_CMYK, {255, 0, 0, 255}, 0xFF0000},
    };
    for (const auto& c : cases) {
        std::string error;
        cairo_surface_t* s = detail::load_image(jpeg_bytes(c.space, c.pixel), error);
        ASSERT_NE(s, nullptr) << c.name << ": " << error;
        ASSERT_EQ(cairo_image_surface_get_width(s), 8);
        ASSERT_EQ(cairo_image_surface_get_height(s), 8);
        uint32_t px;
        // Row 4, byte 16 is pixel (4, 4); as a native 32-bit value in cairo's RGB24 layout the
        // red, green and blue bytes sit at shifts 16, 8 and 0.
        std::memcpy(&px, cairo_image_surface_get_data(s) + 4 * cairo_image_surface_get_stride(s) + 16, 4);
        for (int shift : {16, 8, 0}) {
            // A tolerance of 6 allows for JPEG compression error at quality 95.
            EXPECT_NEAR(int(px >> shift & 0xFF), int(c.rgb >> shift & 0xFF), 6) << c.name << " shift " << shift;
        }
        cairo_surface_destroy(s);
    }
}

TEST(PdfImage, LargeImagesKeepNoMorePixelsThanTheirBoxNeeds) {
    std::string error;
    // A JPEG is decoded at the least n/8 of its size that still covers the wanted pixels, and
    // keeps its own bytes for the PDF.
    const std::string photo = test::flat_jpeg(4678, 3306, 0xC81E3C);
    // At 1/8 the 4678 x 3306 photo would be 585 x 414, smaller than 842 x 555; 2/8 gives 1169.5
    // and 826.5, rounded up to 1170 x 827, which covers it.
    cairo_surface_t* s = detail::load_image(photo, error, 842, 555);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_EQ(cairo_image_surface_get_width(s), 1170);  // 2/8
    EXPECT_EQ(cairo_image_surface_get_height(s), 827);
    const unsigned char* mime = nullptr;
    unsigned long mime_len = 0;
    cairo_surface_get_mime_data(s, CAIRO_MIME_TYPE_JPEG, &mime, &mime_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mime), mime_len), photo);
    uint32_t px;
    // Samples pixel (500, 400) inside the scaled image to check the colour survives the scaling.
    std::memcpy(&px, cairo_image_surface_get_data(s) + 400 * cairo_image_surface_get_stride(s) + 4 * 500, 4);
    EXPECT_NEAR(int(px >> 16 & 0xFF), 0xC8, 6);
    EXPECT_NEAR(int(px & 0xFF), 0x3C, 6);
    cairo_surface_destroy(s);

    struct Case {
        const char* name;
        std::string data;
        int want_w, want_h, w, h;
    } cases[] = {
        {"jpeg without a wanted size", test::flat_jpeg(640, 480, 0x808080), 0, 0, 640, 480},
        {"jpeg smaller than wanted", test::flat_jpeg(640, 480, 0x808080), 842, 555, 640, 480},
        {"jpeg at 1/8 at most", photo, 10, 10, 585, 414},
        {"png much larger than wanted", png_bytes(3000, 2000), 842, 555, 842, 555},
        {"png not much larger", png_bytes(1000, 800), 842, 555, 1000, 800},
    };
    for (const auto& c : cases) {
        cairo_surface_t* img = detail::load_image(c.data, error, c.want_w, c.want_h);
        ASSERT_NE(img, nullptr) << c.name << ": " << error;
        EXPECT_EQ(cairo_image_surface_get_width(img), c.w) << c.name;
        EXPECT_EQ(cairo_image_surface_get_height(img), c.h) << c.name;
        cairo_surface_destroy(img);
    }
}

TEST(PdfImage, JpegsThePdfCarriesAsTheyAreAreNotDecoded) {
    const std::string photo = test::flat_jpeg(4678, 3306, 0xC81E3C);
    struct Case {
        const char* name;
        std::string data;
        bool carried_undecoded;  // else decoded as load_image decodes it
    } cases[] = {
        {"whole rgb", photo, true},
        {"whole grey", jpeg_bytes(JCS_GRAYSCALE, {128}), true},
        {"cut short in its scan", photo.substr(0, photo.size() * 3 / 4), false},
        {"stray bytes between segments", photo.substr(0, 20) + "xx" + photo.substr(20), false},
        {"cmyk", jpeg_bytes(JCS_CMYK, {255, 0, 0, 255}), false},
    };
    for (const auto& c : cases) {
        std::string error;
        cairo_surface_t* s = detail::load_image_for_pdf(c.data, error, 842, 555);
        ASSERT_NE(s, nullptr) << c.name << ": " << error;
        const unsigned char* mime = nullptr;
        unsigned long mime_len = 0;
        cairo_surface_get_mime_data(s, CAIRO_MIME_TYPE_JPEG, &mime, &mime_len);
        if (c.carried_undecoded) {
            // A carried JPEG gets a one-pixel-wide placeholder surface, with the file's bytes
            // attached as its JPEG mime data.
            EXPECT_EQ(cairo_image_surface_get_width(s), 1) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(mime), mime_len), c.data) << c.name;
        } else {
            EXPECT_GT(cairo_image_surface_get_width(s), 1) << c.name;
            EXPECT_EQ(mime, nullptr) << c.name;  // viewers would not read these as libjpeg does
        }
        cairo_surface_destroy(s);
    }
}

TEST_F(PdfDoc, PhotoIsCarriedWholeAndDrawnInItsBox) {
    put("big.jpg", test::flat_jpeg(4678, 3306, 0xDC1414));
    // Decoded once for every document of the job: the later one finds it although the file is gone.
    ImageCache cache;
    Document scratch(Document::Output::Discard);
    scratch.use_image_cache(&cache);
    scratch.add_page();
    // Drawn on the discarding document only to fill the cache.
    EXPECT_EQ(scratch.image(path("big.jpg"), 76.5, 50, 421, 277.5), "");
    doc_.use_image_cache(&cache);
    doc_.add_page();
    EXPECT_EQ(doc_.image(path("big.jpg"), 76.5, 350, 210.5, 100), "");  // another box, same file
    fs::remove(path("big.jpg"));
    EXPECT_EQ(doc_.image(path("big.jpg"), 76.5, 50, 421, 277.5), "");
    const std::string out = path("photo.pdf");
    ASSERT_EQ(doc_.write(out), "");

    // The JPEG itself, at 4678 / (421 / 72) and 3306 / (277.5 / 72) pixels per inch: in the box.
    auto images = test::pdf_images(out);
    // Two images on the first page of doc_; images[0] is the 210.5 x 100 box drawn first: 4678 *
    // 72 / 210.5 = 1600 and 3306 * 72 / 100 ≈ 2380.
    ASSERT_EQ(images.size(), 2u);
    for (const auto& im : images) {
        EXPECT_EQ(im.enc, "jpeg");
        EXPECT_EQ(im.width, 4678);
        EXPECT_EQ(im.height, 3306);
    }
    EXPECT_NEAR(images[0].x_ppi, 1600, 1);
    EXPECT_NEAR(images[0].y_ppi, 2380, 1);
    EXPECT_NEAR(images[1].x_ppi, 800, 1);
    EXPECT_NEAR(images[1].y_ppi, 858, 1);
    // The red area on page 1 is the union of both boxes: x from 76.5 to 497.5, y from 50 (the
    // later box) down to 450 (the bottom of the first).
    test::PdfBox box = test::pdf_colour_box(out, 1, 0xDC1414);
    EXPECT_NEAR(box.x0, 76.5, 1);
    EXPECT_NEAR(box.y0, 50, 1);
    EXPECT_NEAR(box.x1, 76.5 + 421, 1);
    EXPECT_NEAR(box.y1, 350 + 100, 1);
}

TEST_F(PdfDoc, ImageErrors) {
    doc_.add_page();
    put("text.png", "hello");
    std::string png = png_bytes(4, 4), jpg = jpeg_bytes(JCS_RGB, {1, 2, 3});
    put("cut.png", png.substr(0, png.size() / 2));
    put("cut.jpg", jpg.substr(0, 20));
    put("ok.png", png);
    // Missing, not an image, a PNG cut in half and a JPEG cut to 20 bytes must each give an error.
    for (const char* bad : {"missing.png", "text.png", "cut.png", "cut.jpg"}) {
        EXPECT_NE(doc_.image(path(bad), 0, 0, 100, 100), "") << bad;
    }
    // A box of zero width is refused even for a good image.
    EXPECT_NE(doc_.image(path("ok.png"), 0, 0, 0, 100), "");
    Document no_page;
    // Drawing needs a page; a document without add_page refuses.
    EXPECT_NE(no_page.image(path("ok.png"), 0, 0, 10, 10), "");
}

// ---- Written documents

size_t page_objects(const std::string& pdf) {
    size_t n = 0;
    // Each "/Type /Page" match is counted unless the 12 bytes there read "/Type /Pages", the page
    // tree node.
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
        if (pdf.compare(at, 12, "/Type /Pages") != 0) ++n;
    }
    return n;
}

TEST_F(PdfDoc, WritesPagesTextAndImages) {
    put("a.png", png_bytes(6, 4));
    put("b.jpg", jpeg_bytes(JCS_RGB, {10, 200, 10}, 16, 16));
    doc_.add_page();
    doc_.set_line_width(0.1);
    doc_.line(76.5, 195.9, 776.5, 195.9);
    doc_.set_xy(0, 50.9);
    ASSERT_EQ(doc_.set_font("f", 22), "");
    doc_.cell(842, 30, "检验记录报告", HAlign::Center, VAlign::Top);
    ASSERT_EQ(doc_.set_font("f", 14), "");
    doc_.set_xy(76.5, 115.9);
    doc_.text("Hello PDF");
    // Bytes that are not UTF-8, and a NUL, must not stop cairo from drawing the rest.
    doc_.set_xy(76.5, 135.9);
    doc_.text(std::string("bad \xFF\0 byte", 11));
    // An invalid byte still measures with a positive width.
    EXPECT_GT(doc_.measure("\xFF"), 0);
    EXPECT_EQ(doc_.image(path("a.png"), 76.5, 250, 421, 277.5), "");
    doc_.add_page();
    EXPECT_EQ(doc_.image(path("b.jpg"), 76.5, 50, 421, 277.5), "");
    doc_.set_xy(226.5, 300);
    doc_.cell(150, 20, "第二页", HAlign::Left, VAlign::Middle);
    doc_.add_page();  // nothing drawn on it: still a page
    EXPECT_EQ(doc_.page_count(), 3);

    const std::string out = path("report.pdf");
    ASSERT_EQ(doc_.write(out), "");
    std::string pdf = slurp(out);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(pdf.find("/FontFile2") != std::string::npos || pdf.find("/FontFile3") != std::string::npos);
    EXPECT_EQ(page_objects(pdf), 3u);
    EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);  // the JPEG is carried as it is
    // The size bound checks that only the used glyphs were embedded.
    EXPECT_LT(pdf.size(), 200'000u);                       // a subset, not the whole font

    // Written once: drawing after it is dropped and a second write gives the same bytes.
    doc_.add_page();
    doc_.text("late");
    EXPECT_EQ(doc_.page_count(), 3);
    ASSERT_EQ(doc_.write(path("again.pdf")), "");
    EXPECT_EQ(slurp(path("again.pdf")), pdf);

    const std::string text = tark::test::pdf_text(out);
    EXPECT_NE(text.find("检验记录报告"), std::string::npos) << text;
    EXPECT_NE(text.find("Hello PDF"), std::string::npos) << text;
    EXPECT_NE(text.find("第二页"), std::string::npos) << text;
}

TEST_F(PdfDoc, WriteErrors) {
    // With no page, write fails and must not leave a file behind.
    EXPECT_NE(doc_.write(path("empty.pdf")), "");  // no page
    EXPECT_FALSE(fs::exists(path("empty.pdf")));

    doc_.add_page();
    EXPECT_NE(doc_.write(path("no/such/dir/x.pdf")), "");

    Document scratch(Document::Output::Discard);
    scratch.add_page();
    // A document made with Output::Discard never writes, even with a page.
    EXPECT_NE(scratch.write(path("scratch.pdf")), "");
    EXPECT_FALSE(fs::exists(path("scratch.pdf")));
}

TEST_F(PdfDoc, DocumentsOnSeparateThreadsShareTheFont) {
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // Each thread owns its own Document and writes only results[t]; the vector is read only
        // after every join.
        threads.emplace_back([&, t] {
            Document d;
            std::string e = d.register_font("simfang", kFont);
            if (e.empty()) e = d.set_font("simfang", 14);
            for (int p = 0; e.empty() && p < 3; ++p) {
                d.add_page();
                for (int row = 0; row < 20; ++row) {
                    d.set_xy(76.5, 60 + 20 * row);
                    // The thread index in the text makes each document's content differ.
                    for (const auto& l : d.split_text("检验方法：目视检查 " + std::to_string(t), 150))
                        d.cell(150, 20, l, HAlign::Center, VAlign::Middle);
                }
            }
            if (e.empty()) e = d.write(path("t" + std::to_string(t) + ".pdf"));
            results[t] = e;
        });
    }
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], "") << t;
        // Each thread added 3 pages, so each file must hold 3 page objects.
        EXPECT_EQ(page_objects(slurp(path("t" + std::to_string(t) + ".pdf"))), 3u) << t;
    }
}

}  // namespace
}  // namespace tark::pdf
