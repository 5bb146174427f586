#pragma once
// The stored files of the upload and download routes. An upload: the multipart form's `id` and
// part `file`, the file's plain name, and the file written whole into its directory. A download:
// only a file lying in its directory itself.
#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/trace.h"
#include "platform/http/http.h"

namespace tark::core {

// What an upload route reads from its request before it stores anything.
struct UploadInput {
    std::optional<http::Form> form;
    int64_t id = 0;     // the form value `id`; 0 when missing or not a number
    std::string name;   // the plain stored name of the part `file`; "" refuses the upload
    std::string error;  // why no file came

    // The part `file`, or nullptr when none came.
    const http::FilePart* file() const { return form ? form->file("file") : nullptr; }
    // A form value by the routes' rule: query or form body, "" when absent.
    std::string value(const http::Request& req, std::string_view key) const;
};

// Parses the multipart form of an upload and picks its `id` and `file`. On return file() is null
// (with `error` set) when no file part came, and `name` is empty when the client's name has no
// plain last element.
UploadInput read_upload(const http::Request& req);

enum class Stored { NoFile, Failed, Done };

struct UploadTarget {
    const char* subdir;     // under the program directory
    TraceTo path_to;        // where the target path is shown
    bool make_dir = false;  // create the directory when it is missing
};

// Prints why no file came, or the stored name, shows the target path, and writes the part whole
// into its directory: NoFile when there is no file part or no plain name, Failed when the file
// could not be written (the error printed, nothing of it left, an older file of the name intact).
Stored store_upload(Context& ctx, const UploadInput& in, const UploadTarget& to);

// Makes the file `name` of the directory `subdir` the reply's body, after printing its path on
// the console. Only a regular file lying there itself is served: no name, a missing file, a
// directory, a pipe or a symbolic link (which could lead anywhere) give an empty body. The server
// checks the file as it opens it to stream it, so what it checked is what it sends.
// A name under which a writer keeps a file until it is whole (platform/files.h) is not served.
// Every reply says "Cache-Control: no-cache".
void serve_stored_file(const Context& ctx, http::Response& res, const char* subdir, const std::string& name);

// The directories under the program directory that files are written into, each by way of a
// temporary file beside its target.
inline constexpr const char* kStoredFileDirs[] = {"file", "upload", "upload_ds", "upload_report", "upload_report_file"};

// Removes the temporary files a crash left in those directories; run at start, before anything is
// written.
void remove_temporary_files(const Context& ctx);

}  // namespace tark::core
