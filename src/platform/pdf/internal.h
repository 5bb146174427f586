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
// either kind or cannot be decoded.
cairo_surface_t* load_image(std::string_view data, std::string& error);

}  // namespace tark::pdf::detail
