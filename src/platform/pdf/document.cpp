#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <cairo-pdf.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/pdf/internal.h"
#include "platform/pdf/pdf.h"
#include "platform/text.h"

namespace tark::pdf {

namespace {

constexpr double kCairoDefaultLineWidth = 2.0;

// cairo_show_text stops at a NUL and puts the whole context into an error state on invalid UTF-8,
// after which nothing more is drawn; both become U+FFFD, as split_text counts them.
std::string drawable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_sequence_length(s, i);
        if (len == 0 || s[i] == '\0') {
            out += "\xEF\xBF\xBD";
            i += 1;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

bool read_file(const std::string& path, std::string& data, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Straight into the string, sized once from the file's length: a photo's megabytes are not
    // copied over as the string grows. A file that grows meanwhile is read on to its end.
    struct stat st;
    size_t room = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
    bool failed = false;
    try {
        for (;;) {
            const size_t had = data.size();
            data.resize(had + room);
            const size_t n = std::fread(data.data() + had, 1, room, f);
            data.resize(had + n);
            if (n < room) break;
            room = std::max<size_t>(65536, data.size());
        }
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        error = "cannot read " + path + ": " + std::strerror(ENOMEM);
        return false;
    }
    failed = std::ferror(f);
    int saved = errno;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

cairo_surface_t* new_pdf_surface(cairo_write_func_t write, void* closure) {
    // cairo stamps the creation date through the C library's shared local-time buffer.
    static std::mutex date_mutex;
    std::lock_guard lock(date_mutex);
    return cairo_pdf_surface_create_for_stream(write, closure, kPageWidth, kPageHeight);
}

cairo_status_t drop_output(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// Text is measured through a context on a PDF surface, so that a scratch document takes the
// same font options (and so the same metrics) as a written one.
cairo_surface_t* scratch_surface() {
    struct Scratch {
        cairo_surface_t* s = new_pdf_surface(drop_output, nullptr);
        ~Scratch() {
            // Nothing was drawn: finishing it would only write an empty page nobody reads.
            cairo_surface_destroy(s);
        }
    };
    thread_local Scratch scratch;
    return scratch.s;
}

}  // namespace

// Pixels kept per point of the box an image is drawn in: enough for print where the PDF has to
// carry the decoded picture (a JPEG it cannot pass through, a PNG).
constexpr double kImagePixelsPerPoint = 2;

// Room kept in the output, beside the JPEGs it will carry, for the pages, fonts and other images.
constexpr size_t kOutputBesidesImages = 1 << 20;

struct ImageCache::Impl {
    struct Entry {
        cairo_surface_t* image = nullptr;  // null: nothing to draw, `error` says why
        std::string error;
    };
    std::map<std::tuple<std::string, int, int>, Entry> entries;
    ~Impl() {
        for (auto& [key, e] : entries)
            if (e.image) cairo_surface_destroy(e.image);
    }
};

ImageCache::ImageCache() : d_(std::make_unique<Impl>()) {}
ImageCache::~ImageCache() = default;

struct Document::Impl {
    Output output;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::string pdf;  // what the PDF surface has produced so far
    bool keep_output = true;
    bool out_of_memory = false;
    int pages = 0;
    bool finished = false;
    std::string finish_error;
    double x = 0, y = 0;
    std::map<std::string, cairo_font_face_t*, std::less<>> fonts;
    bool has_font = false;
    ImageCache* images = nullptr;
    size_t jpeg_bytes = 0;  // of the JPEGs placed so far, which the output will carry
    // Advance widths of single characters in the chosen font and size, as split_text takes them
    // one at a time: the same character in the same font always measures the same.
    using Widths = std::unordered_map<std::string, double>;
    std::map<std::pair<cairo_font_face_t*, double>, Widths> char_widths;
    Widths* widths = nullptr;

    // The output of the last document written on this thread, emptied, to collect the next one
    // in: memory the allocator would otherwise hand back and the system lay out afresh, page by
    // page, for every document (a photo's megabytes among them). Up to kKeptOutput is kept.
    static constexpr size_t kKeptOutput = 16 << 20;
    static std::string& spare_output() {
        thread_local std::string spare;
        return spare;
    }

    explicit Impl(Output o) : output(o), keep_output(o == Output::File) {
        if (o == Output::File) pdf.swap(spare_output());
        // A scratch document only measures: it shares one PDF surface per thread that is never
        // drawn on, paged or finished, so that it costs no page streams, font subsets or output.
        surface = o == Output::File ? new_pdf_surface(&Impl::append, this) : scratch_surface();
        cr = cairo_create(surface);
        // Pin the text metrics rather than take the surface's, so a Discard document and a File
        // document measure alike and measurement matches the glyphs' unhinted advances.
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, fo);
        cairo_font_options_destroy(fo);
        cairo_set_source_rgb(cr, 0, 0, 0);
    }

    ~Impl() {
        // Destroying an unfinished surface still renders the rest of the document; nobody wants it.
        keep_output = false;
        cairo_destroy(cr);
        if (output == Output::File) {
            cairo_surface_destroy(surface);
            if (pdf.capacity() <= kKeptOutput && pdf.capacity() > spare_output().capacity()) {
                pdf.clear();
                pdf.swap(spare_output());
            }
        }
        for (auto& [family, face] : fonts) cairo_font_face_destroy(face);
    }

    static cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
        auto* d = static_cast<Impl*>(closure);
        if (!d->keep_output) return CAIRO_STATUS_SUCCESS;
        try {
            d->pdf.append(reinterpret_cast<const char*>(data), length);
        } catch (const std::bad_alloc&) {
            d->out_of_memory = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    bool drawing() const { return output == Output::File && pages > 0 && !finished; }

    void show(double left, double baseline, std::string_view s) {
        std::string t = drawable(s);
        cairo_move_to(cr, left, baseline);
        cairo_show_text(cr, t.c_str());
        cairo_new_path(cr);
    }
};

Document::Document(Output output) : d_(std::make_unique<Impl>(output)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::add_page() {
    if (d_->finished) return;
    if (d_->pages > 0 && d_->output == Output::File) cairo_show_page(d_->cr);
    ++d_->pages;
    cairo_set_line_width(d_->cr, kCairoDefaultLineWidth);
}

int Document::page_count() const { return d_->pages; }

std::string Document::register_font(std::string_view family, const std::string& path) {
    std::string error;
    cairo_font_face_t* face = detail::load_font_face(path, error);
    if (!face) return error;
    auto it = d_->fonts.find(family);
    if (it != d_->fonts.end()) {
        cairo_font_face_destroy(it->second);
        it->second = face;
    } else {
        d_->fonts.emplace(std::string(family), face);
    }
    return "";
}

std::string Document::set_font(std::string_view family, double size) {
    auto it = d_->fonts.find(family);
    if (it == d_->fonts.end()) return "font family " + std::string(family) + " is not registered";
    if (!(size > 0) || !std::isfinite(size)) return "font size must be a positive number";
    cairo_set_font_face(d_->cr, it->second);
    cairo_set_font_size(d_->cr, size);
    d_->has_font = true;
    d_->widths = &d_->char_widths[{it->second, size}];
    return "";
}

void Document::set_line_width(double width) {
    if (d_->finished) return;
    cairo_set_line_width(d_->cr, width);
}

void Document::line(double x1, double y1, double x2, double y2) {
    if (!d_->drawing()) return;
    cairo_new_path(d_->cr);
    cairo_move_to(d_->cr, x1, y1);
    cairo_line_to(d_->cr, x2, y2);
    cairo_stroke(d_->cr);
}

void Document::set_xy(double x, double y) {
    d_->x = x;
    d_->y = y;
}

double Document::x() const { return d_->x; }
double Document::y() const { return d_->y; }

void Document::text(std::string_view s) {
    if (!d_->drawing() || !d_->has_font) return;
    d_->show(d_->x, d_->y, s);
}

void Document::cell(double w, double h, std::string_view s, HAlign ha, VAlign va) {
    if (!d_->drawing() || !d_->has_font) return;
    double left = d_->x;
    if (ha == HAlign::Center) left += (w - measure(s)) / 2;
    cairo_font_extents_t fe;
    cairo_font_extents(d_->cr, &fe);
    // cairo's descent is positive below the baseline.
    double baseline = va == VAlign::Top ? d_->y + fe.ascent : d_->y + h / 2 + (fe.ascent - fe.descent) / 2;
    d_->show(left, baseline, s);
}

double Document::measure(std::string_view s) const {
    if (!d_->has_font || s.empty()) return 0;
    std::string t = drawable(s);
    cairo_text_extents_t te;
    cairo_text_extents(d_->cr, t.c_str(), &te);
    return te.x_advance;
}

std::vector<std::string> Document::split_text(std::string_view text, double width, std::string* error) const {
    if (!d_->has_font) {
        if (error) *error = "no font chosen";
        return {};
    }
    Impl::Widths& widths = *d_->widths;
    return pdf::split_text(
        text, width,
        [&](std::string_view c) {
            auto it = widths.find(std::string(c));
            if (it == widths.end()) it = widths.emplace(std::string(c), measure(c)).first;
            return it->second;
        },
        error);
}

std::string Document::image(const std::string& path, double x, double y, double w, double h) {
    if (d_->finished) return "the document is already written";
    if (d_->pages == 0) return "no page to draw on";
    if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return "the image box is empty";
    const int want_w = static_cast<int>(std::min(std::ceil(w * kImagePixelsPerPoint), 1e6));
    const int want_h = static_cast<int>(std::min(std::ceil(h * kImagePixelsPerPoint), 1e6));
    auto load = [&](std::string& error) -> cairo_surface_t* {
        std::string data = detail::take_input_buffer();
        if (!read_file(path, data, error)) return nullptr;
        cairo_surface_t* img = detail::load_image_for_pdf(std::move(data), error, want_w, want_h);
        if (!img) error = path + ": " + error;
        return img;
    };
    cairo_surface_t* img = nullptr;
    if (d_->images) {
        auto [it, added] = d_->images->impl().entries.try_emplace({path, want_w, want_h});
        if (added) it->second.image = load(it->second.error);
        if (!it->second.image) return it->second.error;
        img = cairo_surface_reference(it->second.image);
    } else {
        std::string error;
        img = load(error);
        if (!img) return error;
    }
    if (d_->output == Output::File) {
        // The PDF will carry a JPEG's own bytes: make room for the whole output at once rather
        // than copy it over and over as it grows past a photo's megabytes (no more than that,
        // so that the room kept from the last document is taken as it is when it is enough).
        const unsigned char* jpeg = nullptr;
        unsigned long jpeg_len = 0;
        cairo_surface_get_mime_data(img, CAIRO_MIME_TYPE_JPEG, &jpeg, &jpeg_len);
        try {
            if (jpeg_len > 0) {
                d_->jpeg_bytes += jpeg_len;
                d_->pdf.reserve(d_->jpeg_bytes + kOutputBesidesImages);
            }
        } catch (const std::bad_alloc&) {
            // The output grows as it comes, or tells the shortage when it cannot.
        }
        cairo_t* cr = d_->cr;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / cairo_image_surface_get_width(img), h / cairo_image_surface_get_height(img));
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(img);
    return "";
}

void Document::use_image_cache(ImageCache* cache) { d_->images = cache; }

std::string Document::write(const std::string& path) {
    if (d_->output == Output::Discard) return "a scratch document is not written";
    if (d_->pages == 0) return "the document has no page";
    if (!d_->finished) {
        if (cairo_status(d_->cr) != CAIRO_STATUS_SUCCESS) {
            d_->finish_error = std::string("drawing failed: ") + cairo_status_to_string(cairo_status(d_->cr));
        }
        // An explicit show_page keeps a last page that nothing was drawn on.
        cairo_show_page(d_->cr);
        cairo_surface_finish(d_->surface);
        d_->finished = true;
        if (d_->finish_error.empty() && cairo_surface_status(d_->surface) != CAIRO_STATUS_SUCCESS) {
            d_->finish_error = d_->out_of_memory ? std::string("out of memory")
                                                 : std::string("cannot produce the PDF: ") +
                                                       cairo_status_to_string(cairo_surface_status(d_->surface));
        }
        if (!d_->finish_error.empty()) d_->pdf.clear();
    }
    if (!d_->finish_error.empty()) return d_->finish_error;

    return write_file_whole(path, d_->pdf);
}

}  // namespace tark::pdf
