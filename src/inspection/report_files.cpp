#include "inspection/report_files.h"

#include <filesystem>
#include <system_error>

#include "basic_data/program_files.h"
#include "core/trace.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::inspection {

std::string download_report_id(const http::Request& req) {
    const std::string_view type = req.header("Content-Type");
    std::string err;
    auto form = http::parse_multipart(type, req.body, err);
    return http::form_value(req, form ? &*form : nullptr, "id");
}

void upload_report_file(Context& ctx, const http::Request& req, http::Response& res) {
    Trace t(ctx, "upload_report_file", TraceTo::Log);
    UploadInput in = read_upload(req);
    const http::Form* form = in.form ? &*in.form : nullptr;
    upload_reportfile_resp resp;
    resp.inspection_items_cn = http::form_value(req, form, "inspection_items_cn");
    resp.inspection_rs_cn = http::form_value(req, form, "inspection_rs_cn");
    auto reply = [&](int32_t ret) {
        resp.ret = ret;
        res.body = json::encode(resp) + "\n";
    };

    const http::FilePart* part = in.file();
    if (!part) {
        console(in.error);
        return reply(-1);
    }
    // Only the last path element of the client's name is kept, so no upload leaves the directory.
    if (in.name.empty()) return reply(-1);
    console(in.name);
    resp.file = in.name;
    const std::string dir = ctx.dir("upload_report");
    ctx.log->info(dir + "/" + in.name);

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // expected to exist; a failure shows below
    // Attachments are shared by name between reports: the new file replaces the old one whole,
    // and a failed upload leaves the old one as it was.
    std::string err;
    if (!store_upload(dir, in.name, part->data, err)) console(err);
    reply(0);
}

void download_report_file(Context& ctx, const http::Request& req, http::Response& res) {
    const std::string id = download_report_id(req);
    if (id.empty()) return;
    res.set_header("Content-Type", "application/octet-stream");
    // Only a file lying directly in the directory is served, whatever path the name carries.
    const std::string name = http::plain_file_name(id);
    const std::string path = ctx.dir("upload_report_file") + "/" + name;
    console(path);
    if (name.empty()) return;
    // Streamed by the server; a file that cannot be opened gives an empty body.
    res.file = path;
}

}  // namespace tark::inspection
