#pragma once
// What poppler's tools (poppler-utils, from setup) read in a PDF file: its text as pdftotext
// extracts it, its images as pdfimages lists them, and where a colour lies on a page rendered by
// pdftoppm. Without the tools these throw, so a check that reads a PDF fails instead of being
// skipped.
#include <cstdint>
#include <string>
#include <vector>

namespace tark::test {

// UTF-8, pages separated by form feeds.
std::string pdf_text(const std::string& pdf_path);

// One image placement of `pdfimages -list`: its page, its pixel size, its encoding ("jpeg" for a
// JPEG carried as it is, "image" for decoded pixels) and its resolution on the page, which gives
// the size it is drawn at (points = pixels / ppi * 72).
struct PdfImage {
    int page = 0;
    int width = 0, height = 0;
    std::string enc;
    int x_ppi = 0, y_ppi = 0;
};
std::vector<PdfImage> pdf_images(const std::string& pdf_path);

// The smallest rectangle, in points from the page's top-left corner, holding every pixel of page
// `page` (from 1) rendered at 72 dpi whose colour is within 40 of `rgb` in each component; all -1
// when there is none.
struct PdfBox {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // x1, y1 one past the last pixel
};
PdfBox pdf_colour_box(const std::string& pdf_path, int page, uint32_t rgb);

// The bytes of a w x h baseline JPEG of the one colour `rgb`: a fixture large in pixels but small
// in bytes (a 4678 x 3306 photo's size in some 100 KiB).
std::string flat_jpeg(int w, int h, uint32_t rgb);

}  // namespace tark::test
