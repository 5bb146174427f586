#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/pdf/internal.h"

namespace tark::pdf::detail {

namespace {

// FreeType libraries may not be used from two threads at once, so every face gets a library of
// its own: cairo serialises the use of a face, and releasing one touches nothing another uses.
struct OwnedFace {
    FT_Library library;
    FT_Face face;
};

void release_face(void* p) {
    auto* owned = static_cast<OwnedFace*>(p);
    FT_Done_Face(owned->face);
    FT_Done_FreeType(owned->library);
    delete owned;
}

const cairo_user_data_key_t kOwnedFaceKey{};

// The file a face was parsed from, so that a font file replaced on disk is parsed again.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtime_s;
    long mtime_ns;
    bool operator==(const FileId&) const = default;
};

struct Entry {
    FileId file;
    cairo_font_face_t* face;  // one reference held by the cache
};

std::mutex g_mutex;
// Never destroyed: documents that outlive static destruction may still hold the faces.
std::map<std::string, Entry>& cache() {
    static auto* m = new std::map<std::string, Entry>;
    return *m;
}

std::string freetype_reason(FT_Error e) {
    switch (e) {
        case FT_Err_Unknown_File_Format:
            return "not a font file";
        case FT_Err_Invalid_File_Format:
        case FT_Err_Invalid_Table:
        case FT_Err_Invalid_Argument:
            return "damaged or unsupported font file";
        case FT_Err_Cannot_Open_Resource:
            return "cannot be opened";
        case FT_Err_Out_Of_Memory:
            return "out of memory";
        default:
            return "FreeType error " + std::to_string(e);
    }
}

cairo_font_face_t* open_face(const std::string& path, std::string& error) {
    FT_Library library = nullptr;
    if (FT_Error e = FT_Init_FreeType(&library)) {
        error = "font " + path + ": FreeType cannot start: " + freetype_reason(e);
        return nullptr;
    }
    FT_Face face = nullptr;
    FT_Error e = FT_New_Face(library, path.c_str(), 0, &face);
    if (!e && !FT_IS_SCALABLE(face)) {
        error = "font " + path + ": has no outline glyphs";
    } else if (!e && FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        error = "font " + path + ": has no Unicode character map";
    } else if (e) {
        error = "font " + path + ": " + freetype_reason(e);
    }
    if (!error.empty()) {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
        return nullptr;
    }

    // Embedded bitmaps would give the advances of a pixel size instead of the outline's.
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_BITMAP);
    auto* owned = new OwnedFace{library, face};
    cairo_status_t st = cairo_font_face_status(cf);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_font_face_set_user_data(cf, &kOwnedFaceKey, owned, release_face);
    if (st != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cf);
        release_face(owned);
        error = "font " + path + ": " + cairo_status_to_string(st);
        return nullptr;
    }
    return cf;
}

}  // namespace

cairo_font_face_t* load_font_face(const std::string& path, std::string& error) {
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "font " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "font " + path + ": not a regular file";
        return nullptr;
    }
    FileId id{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};

    std::error_code ec;
    std::string key = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) key = path;

    std::lock_guard lock(g_mutex);
    auto& m = cache();
    auto it = m.find(key);
    if (it != m.end() && it->second.file == id) return cairo_font_face_reference(it->second.face);

    cairo_font_face_t* face = open_face(path, error);
    if (!face) return nullptr;
    if (it != m.end()) {
        cairo_font_face_destroy(it->second.face);  // documents using it keep their references
        it->second = {id, face};
    } else {
        m.emplace(key, Entry{id, face});
    }
    return cairo_font_face_reference(face);
}

}  // namespace tark::pdf::detail
