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

// Whether `name` is one of the temporary names the writers give a file before it is renamed onto
// its own: ".part.<pid>.<n>" (write_file_whole) and ".tmp.<pid>.<n>" (AtomicFile, the CSV exports).
// Such a file is never served, listed or downloaded; one a crash left behind is removed at start.
bool is_temporary_name(std::string_view name);

// Removes the files of `dir` (not of its subdirectories) that bear a temporary name. Answers how
// many went; a directory that cannot be read removes none.
size_t remove_temporary_files(const std::string& dir);

}  // namespace tark
