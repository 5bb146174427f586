#include "core/stored_files.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::core {

std::string UploadInput::value(const http::Request& req, std::string_view key) const {
    return http::form_value(req, form ? &*form : nullptr, key);
}

UploadInput read_upload(const http::Request& req) {
    UploadInput in;
    std::string err;
    in.form = http::parse_multipart(req.header("Content-Type"), req.body, err);
    in.id = parse_i64(in.value(req, "id")).value_or(0);
    const http::FilePart* part = in.file();
    if (!part) {
        in.error = in.form ? "http: no such file" : err;
        return in;
    }
    in.name = http::plain_file_name(part->filename);
    return in;
}

Stored store_upload(Context& ctx, const UploadInput& in, const UploadTarget& to) {
    const http::FilePart* part = in.file();
    if (!part) {
        console(in.error);
        return Stored::NoFile;
    }
    if (in.name.empty()) return Stored::NoFile;
    console(shown_text(in.name));
    const std::string dir = ctx.dir(to.subdir);
    const std::string path = dir + "/" + in.name;
    if (to.path_to == TraceTo::Log)
        ctx.log->info(shown_text(path));
    else
        console(shown_text(path));
    if (to.make_dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);  // a failure shows in the write
    }
    if (std::string err = write_file_whole(path, part->data); !err.empty()) {
        console(shown_text(err));
        return Stored::Failed;
    }
    return Stored::Done;
}

void serve_stored_file(const Context& ctx, http::Response& res, const char* subdir, const std::string& name) {
    const std::string path = ctx.dir(subdir) + "/" + name;
    console(shown_text(path));
    // Stored files are replaced under their own names: a browser must ask each time.
    res.set_header("Cache-Control", "no-cache");
    if (name.empty() || is_temporary_name(name)) return;
    // Looking at the file here would leave a moment for a link to be swapped in before the
    // server opens it; the server's own open refuses links and serves only a regular file.
    res.file = path;
    res.file_no_follow = true;
}

void remove_temporary_files(const Context& ctx) {
    for (const char* subdir : kStoredFileDirs) tark::remove_temporary_files(ctx.dir(subdir));
}

}  // namespace tark::core
