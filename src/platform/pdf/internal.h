#pragma once
// Pieces of the PDF writer shared between its files and reachable from its tests; nothing outside
// src/platform/pdf includes this.
#include <string>
#include <string_view>

#include <cairo/cairo.h>

namespace tark::pdf::detail {

// A cairo font face for the TrueType (or other scalable) font in `path`, shared by every document
// of the process; the caller owns one reference. Null with `error` set when the file cannot be read
// or is not a usable font.
cairo_font_face_t* load_font_face(const std::string& path, std::string& error);

// Decodes a PNG or JPEG image held in memory into a surface the caller owns; the format is taken
// from the data, not from a file name. Null with `error` set when the data is not an image of
// either kind or cannot be decoded. With a `want_w` x `want_h` pixel size, the surface may be
// smaller than the image but is no smaller than that (nor than 1/8 of the image): a JPEG is
// decoded at a reduced scale, a PNG much larger than that is scaled down. Surfaces of a JPEG that
// carry its own bytes for the PDF keep them whatever their size.
cairo_surface_t* load_image(std::string_view data, std::string& error, int want_w = 0, int want_h = 0);

// An empty string to read an image file into, with the room of one this thread read before
// (load_image_for_pdf keeps the room of the files it is given for the next one).
std::string take_input_buffer();

// load_image for a surface that is only ever drawn into a PDF, whose JPEGs the PDF carries as they
// are: such a JPEG (grey or RGB, whole by its markers) is not decoded, and its surface holds a
// single pixel the PDF never shows, drawn in the box like the decoded surface; any other image
// is decoded as load_image does. Takes `data` over.
cairo_surface_t* load_image_for_pdf(std::string data, std::string& error, int want_w = 0, int want_h = 0);

}  // namespace tark::pdf::detail
