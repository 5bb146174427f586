#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <jpeglib.h>

#include "platform/pdf/internal.h"

namespace tark::pdf::detail {

namespace {

// Beyond this an image would take gigabytes once decoded; attachments are photos and scans.
constexpr uint64_t kMaxPixels = 100'000'000;

constexpr size_t kMessageSize = JMSG_LENGTH_MAX + 64;

bool too_large(uint64_t w, uint64_t h) { return w == 0 || h == 0 || w * h > kMaxPixels; }

std::string status_reason(cairo_surface_t* s) { return cairo_status_to_string(cairo_surface_status(s)); }

// Lets the PDF output store one copy of an image placed several times, and no other image under
// that name: FNV-1a over the bytes in four lanes of eight bytes (a photo's megabytes are hashed
// once per job, and one lane would wait on each multiplication), with their length and the
// decoded size (the same file decoded for a box of another size is another picture).
void set_unique_id(cairo_surface_t* s, std::string_view data, int w, int h) {
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t lane[4] = {1469598103934665603ull, 1469598103934665603ull ^ 1, 1469598103934665603ull ^ 2,
                        1469598103934665603ull ^ 3};
    size_t i = 0;
    for (; i + 32 <= data.size(); i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, data.data() + i + 8 * k, 8);
            lane[k] = (lane[k] ^ word) * kPrime;
        }
    }
    uint64_t hash = lane[0];
    for (int k = 1; k < 4; ++k) hash = (hash ^ lane[k]) * kPrime;
    for (; i < data.size(); ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * kPrime;
    char id[64];
    int n = std::snprintf(id, sizeof id, "tark-%016llx-%zu-%dx%d", static_cast<unsigned long long>(hash), data.size(),
                          w, h);
    auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!copy) return;
    std::memcpy(copy, id, static_cast<size_t>(n));
    if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_UNIQUE_ID, copy, static_cast<unsigned long>(n), std::free,
                                    copy) != CAIRO_STATUS_SUCCESS)
        std::free(copy);
}

void set_unique_id(cairo_surface_t* s, std::string_view data) {
    set_unique_id(s, data, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
}

// ---- PNG

struct PngSource {
    const unsigned char* p;
    size_t left;
};

cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* src = static_cast<PngSource*>(closure);
    if (length > src->left) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, src->p, length);
    src->p += length;
    src->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A PNG this many times the pixels wanted is scaled down to the size wanted, once, as soon as it
// is decoded; below that it is kept as it is.
constexpr uint64_t kPngScaleFactor = 4;

cairo_surface_t* scaled_down(cairo_surface_t* s, int want_w, int want_h) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (want_w <= 0 || want_h <= 0 ||
        uint64_t(w) * uint64_t(h) <= kPngScaleFactor * uint64_t(want_w) * uint64_t(want_h))
        return s;
    want_w = std::min(want_w, w);
    want_h = std::min(want_h, h);
    cairo_surface_t* out = cairo_image_surface_create(cairo_image_surface_get_format(s), want_w, want_h);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return s;  // the picture at its own size is still right
    }
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, double(want_w) / w, double(want_h) / h);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

cairo_surface_t* load_png(std::string_view data, std::string& error, int want_w, int want_h) {
    auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // The header chunk comes first: signature, length, "IHDR", width, height.
    if (data.size() < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) {
        error = "damaged PNG image";
        return nullptr;
    }
    if (too_large(be32(p + 16), be32(p + 20))) {
        error = "PNG image too large or empty";
        return nullptr;
    }
    PngSource src{p, data.size()};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &src);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        error = "cannot decode PNG image: " + status_reason(s);
        cairo_surface_destroy(s);
        return nullptr;
    }
    return scaled_down(s, want_w, want_h);
}

// ---- JPEG

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings (a file cut short, say) still give a picture; they only keep the file's own bytes out of
// the PDF.
void jpeg_warning(j_common_ptr c, int level) {
    if (level < 0) ++c->err->num_warnings;
}

// libjpeg decodes at n/8 of the size for little more than the cost of the smaller picture; take
// the least n that still gives the pixels wanted.
void choose_scale(jpeg_decompress_struct& cinfo, int want_w, int want_h) {
    if (want_w <= 0 || want_h <= 0) return;
    for (unsigned n = 1; n < 8; ++n) {
        if ((uint64_t(cinfo.image_width) * n + 7) / 8 >= uint64_t(want_w) &&
            (uint64_t(cinfo.image_height) * n + 7) / 8 >= uint64_t(want_h)) {
            cinfo.scale_num = n;
            cinfo.scale_denom = 8;
            return;
        }
    }
}

uint8_t mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Decodes straight into the surface's rows; nothing between setjmp and the last libjpeg call has a
// destructor, since a decoding error jumps back over it.
cairo_surface_t* decode_jpeg(std::string_view data, int want_w, int want_h, bool& embeddable, char* message) {
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpeg_fail;
    jerr.mgr.emit_message = jpeg_warning;
    jerr.message[0] = '\0';
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (surface) cairo_surface_destroy(surface);
        std::snprintf(message, kMessageSize, "cannot decode JPEG image: %s", jerr.message);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (too_large(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, kMessageSize, "JPEG image too large or empty");
        return nullptr;
    }
    // CMYK (Adobe's inverted form, as written by Photoshop) is converted here; everything else,
    // grey included, libjpeg-turbo converts to cairo's pixel layout itself.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool inverted = cinfo.saw_Adobe_marker;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr J_COLOR_SPACE kCairoOrder = JCS_EXT_BGRX;
#else
    constexpr J_COLOR_SPACE kCairoOrder = JCS_EXT_XRGB;
#endif
    cinfo.out_color_space = cmyk ? JCS_CMYK : kCairoOrder;
    choose_scale(cinfo, want_w, want_h);
    jpeg_start_decompress(&cinfo);

    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(cinfo.output_width),
                                         static_cast<int>(cinfo.output_height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::snprintf(message, kMessageSize, "cannot hold JPEG image: %s",
                      cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    JSAMPARRAY row = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                       cinfo.output_width * 4, 1)
                          : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* dst = pixels + stride * cinfo.output_scanline;
        if (!cmyk) {
            JSAMPROW r = dst;
            jpeg_read_scanlines(&cinfo, &r, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, row, 1);
        const unsigned char* s = row[0];
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4) {
            unsigned c = s[0], m = s[1], y = s[2], k = s[3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            uint32_t px = 0xFF000000u | uint32_t(mul255(c, k)) << 16 | uint32_t(mul255(m, k)) << 8 | mul255(y, k);
            std::memcpy(dst + 4 * x, &px, 4);
        }
    }
    jpeg_finish_decompress(&cinfo);
    // The PDF can carry the file as it is, which keeps photos small, when viewers will read its
    // colours the same way: grey or RGB, and decoded without complaint.
    embeddable = !cmyk && jerr.mgr.num_warnings == 0 && (cinfo.num_components == 1 || cinfo.num_components == 3);
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* load_jpeg(std::string_view data, std::string& error, int want_w, int want_h) {
    char message[kMessageSize];
    bool embeddable = false;
    cairo_surface_t* s = decode_jpeg(data, want_w, want_h, embeddable, message);
    if (!s) {
        error = message;
        return nullptr;
    }
    if (embeddable) {
        auto* copy = static_cast<unsigned char*>(std::malloc(data.size()));
        if (copy) {
            std::memcpy(copy, data.data(), data.size());
            if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, data.size(), std::free, copy) !=
                CAIRO_STATUS_SUCCESS)
                std::free(copy);
        }
    }
    return s;
}

// True when the bytes are a whole JPEG as its markers tell: segments of the lengths they announce
// one after another, each scan's entropy-coded data ended by a marker (0xFF inside it only as a
// stuffed byte or a restart marker), a frame and a scan before the end-of-image marker. A file cut
// short, or with stray bytes between segments, fails. The entropy-coded data is not decoded.
bool jpeg_whole(std::string_view data) {
    auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const size_t n = data.size();
    size_t at = 2;  // past the start-of-image marker
    bool frame = false, scan = false;
    for (;;) {
        if (at >= n || p[at] != 0xFF) return false;
        while (at < n && p[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at >= n) return false;
        const unsigned char m = p[at++];
        if (m == 0xD9) return frame && scan;
        if (m == 0x00 || m == 0xD8) return false;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
        if (n - at < 2) return false;
        const size_t len = size_t(p[at]) << 8 | p[at + 1];
        if (len < 2 || len > n - at) return false;
        at += len;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) frame = true;
        if (m != 0xDA) continue;
        if (!frame) return false;
        scan = true;
        for (;;) {
            const void* ff = at < n ? std::memchr(p + at, 0xFF, n - at) : nullptr;
            if (!ff) return false;
            at = static_cast<size_t>(static_cast<const unsigned char*>(ff) - p);
            if (at + 1 >= n) return false;
            const unsigned char next = p[at + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;  // the next marker
            at += 2;
        }
    }
}

// The bytes of the last JPEG carried on this thread, emptied, to read the next image file into:
// with buffers of a megabyte and more mapped of their own, a photo's megabytes would otherwise be
// laid out afresh, page by page, for every report. Up to kKeptInput is kept.
constexpr size_t kKeptInput = 16 << 20;

std::string& spare_input() {
    thread_local std::string spare;
    return spare;
}

// Takes over a file's bytes once they are no longer needed (cairo lets go of a surface's mime
// data on the thread that drew it: the PDF writer's own).
void release_input(void* p) {
    auto* s = static_cast<std::string*>(p);
    if (s->capacity() <= kKeptInput && s->capacity() > spare_input().capacity()) {
        s->clear();
        s->swap(spare_input());
    }
    delete s;
}

// A JPEG the PDF will carry as it is, grey or RGB and whole, read only as far as its header: the
// PDF takes its width and height from the bytes, and cairo would only copy the pixels of a decoded
// surface again for every document it is drawn into. The surface is one pixel, drawn stretched
// to the box exactly as a decoded one is; its name for the PDF is the one the decoded surface
// would have had. Null with nothing set for any other JPEG, which is then decoded.
cairo_surface_t* jpeg_for_pdf(std::string& data, int want_w, int want_h) {
    if (!jpeg_whole(data)) return nullptr;
    jpeg_decompress_struct cinfo;
    JpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpeg_fail;
    jerr.mgr.emit_message = jpeg_warning;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool plain = cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK &&
                       (cinfo.num_components == 1 || cinfo.num_components == 3) && jerr.mgr.num_warnings == 0 &&
                       !too_large(cinfo.image_width, cinfo.image_height);
    if (plain) {
        choose_scale(cinfo, want_w, want_h);
        jpeg_calc_output_dimensions(&cinfo);
    }
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    if (!plain) return nullptr;

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    auto* owned = new (std::nothrow) std::string(std::move(data));
    if (!owned || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(owned->data()),
                                    owned->size(), release_input, owned) != CAIRO_STATUS_SUCCESS) {
        if (owned) data = std::move(*owned);
        delete owned;
        cairo_surface_destroy(s);
        return nullptr;
    }
    set_unique_id(s, *owned, w, h);
    return s;
}

}  // namespace

std::string take_input_buffer() {
    std::string s;
    s.swap(spare_input());
    return s;
}

cairo_surface_t* load_image_for_pdf(std::string data, std::string& error, int want_w, int want_h) {
    if (data.size() >= 3 && std::memcmp(data.data(), "\xFF\xD8\xFF", 3) == 0) {
        if (cairo_surface_t* s = jpeg_for_pdf(data, want_w, want_h)) {
            error.clear();
            return s;
        }
    }
    cairo_surface_t* s = load_image(data, error, want_w, want_h);
    auto* room = new (std::nothrow) std::string(std::move(data));
    if (room) release_input(room);
    return s;
}

cairo_surface_t* load_image(std::string_view data, std::string& error, int want_w, int want_h) {
    error.clear();
    cairo_surface_t* s = nullptr;
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        s = load_png(data, error, want_w, want_h);
    } else if (data.size() >= 3 && std::memcmp(data.data(), "\xFF\xD8\xFF", 3) == 0) {
        s = load_jpeg(data, error, want_w, want_h);
    } else {
        error = "not a JPEG or PNG image";
    }
    if (s) set_unique_id(s, data);
    return s;
}

}  // namespace tark::pdf::detail
