#pragma once
// Stored files: written whole or not at all.
#include <string>
#include <string_view>

namespace tark {

// Writes `data` as the file `path` by way of a temporary file in the same directory, renamed onto
// `path` once every byte is written, flushed to the disk and closed. Answers "" when the file is
// in place, else why not; then nothing of the new content is left behind and an older file of
// that name stays as it was.
std::string write_file_whole(const std::string& path, std::string_view data);

}  // namespace tark
