#pragma once
// What the fuzz targets share: a failed invariant ends the run as a crash libFuzzer reports with
// its input, and a scratch directory lives as long as the process.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tark::fuzz {

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const char* tag) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string("tark-fuzz-") + tag + "-XXXXXX")).string();
        require(mkdtemp(tmpl.data()) != nullptr);
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace tark::fuzz
