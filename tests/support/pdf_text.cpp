/*
 * Answers questions about PDF files by running poppler's command-line tools through a shell and
 * parsing what they print, and builds JPEG fixtures with libjpeg. The helper run starts a tool,
 * collects its standard output and turns a missing tool or a failed run into an exception.
 * pdf_text returns that output as is, and pdf_images parses the table from -list. pdf_colour_box
 * renders one page as a binary PPM and scans its pixels for a colour. flat_jpeg works alone,
 * compressing one repeated scanline in memory.
 */
#include "support/pdf_text.h"

#include <jpeglib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tark::test {

namespace {

// Runs `tool options 'pdf_path' after` and answers what it wrote on its standard output.
std::string run(const std::string& tool, const std::string& options, const std::string& pdf_path,
                const std::string& after = "") {
    // Standard error is discarded, so a failure reports only the tool and the path.
    std::FILE* p = ::popen((tool + " " + options + " '" + pdf_path + "' " + after + " 2>/dev/null").c_str(), "r");
    if (!p) throw std::runtime_error("cannot start " + tool);
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    // A shell exits with 127 when it cannot find the command.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error(tool + " not found: install poppler-utils (scripts/setup.sh)");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(tool + " could not read " + pdf_path);
    return out;
}

}  // namespace

// The output file "-" makes pdftotext write to standard output, which run collects.
std::string pdf_text(const std::string& pdf_path) { return run("pdftotext", "", pdf_path, "-"); }

std::vector<PdfImage> pdf_images(const std::string& pdf_path) {
    std::istringstream in(run("pdfimages", "-list", pdf_path));
    std::vector<PdfImage> out;
    std::string line;
    std::getline(in, line);  // the column names
    std::getline(in, line);  // the rule under them
    while (std::getline(in, line)) {
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        std::istringstream f(line);
        PdfImage im;
        std::string num, type, color, comp, bpc, interp, object, id;
        // A line with too few fields, or with text where a number is read, fails extraction and is
        // dropped. For the row 1 0 image 4678 3306 rgb 3 8 jpeg no 12 0 300 300 ..., this gives
        // page 1, 4678 x 3306, enc jpeg, 300 ppi.
        if (f >> im.page >> num >> type >> im.width >> im.height >> color >> comp >> bpc >> im.enc >> interp >>
            object >> id >> im.x_ppi >> im.y_ppi)
            out.push_back(im);
    }
    return out;
}

PdfBox pdf_colour_box(const std::string& pdf_path, int page, uint32_t rgb) {
    const std::string p = std::to_string(page);
    const std::string ppm = run("pdftoppm", "-r 72 -singlefile -f " + p + " -l " + p, pdf_path);
    // P6, width, height, 255, one blank, then the pixels.
    std::istringstream head(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    if (magic != "P6" || max != 255 || w <= 0 || h <= 0) throw std::runtime_error("pdftoppm gave no picture");
    // After reading "255", tellg points at the single whitespace byte that ends the header; the +1
    // skips it to reach the first pixel.
    const size_t start = static_cast<size_t>(head.tellg()) + 1;
    if (ppm.size() < start + static_cast<size_t>(w) * h * 3) throw std::runtime_error("pdftoppm picture cut short");
    // The mask keeps the low byte, so the callers' shifts select a channel. For rgb 0xFF0000, the
    // pixel (230,20,10) matches because 25, 20 and 10 are all within 40.
    auto near = [](unsigned char c, uint32_t want) { return std::abs(int(c) - int(want & 0xFF)) <= 40; };
    PdfBox b;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto* px = reinterpret_cast<const unsigned char*>(ppm.data() + start + (size_t(y) * w + x) * 3);
            if (!near(px[0], rgb >> 16) || !near(px[1], rgb >> 8) || !near(px[2], rgb)) continue;
            // Rows are scanned top to bottom, so y0 is set once by the first matching row and y1
            // ends one past the last. x0 and x1 track the extremes over all rows, and at 72 dpi
            // each pixel is one point.
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0) b.y0 = y;
            if (x + 1 > b.x1) b.x1 = x + 1;
            b.y1 = y + 1;
        }
    }
    return b;
}

std::string flat_jpeg(int w, int h, uint32_t rgb) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // With the standard error manager, a libjpeg error prints a message and exits the process
    // rather than throwing.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buf itself and stores the final length in size when compression
    // finishes.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The colour space must be set before jpeg_set_defaults, which chooses its settings from it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row;
    // One row of w RGB triples, reused for every scanline because the image is a single colour.
    for (int x = 0; x < w; ++x) row.insert(row.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    // The buffer jpeg_mem_dest allocated belongs to the caller and is released with free.
    std::free(buf);
    return out;
}

}  // namespace tark::test
