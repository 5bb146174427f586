#include "inspection/report_files.h"

#include "core/stored_files.h"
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

void upload_report_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "upload_report_file", core::TraceTo::Log);
    core::UploadInput in = core::read_upload(req);
    upload_reportfile_resp resp;
    resp.inspection_items_cn = in.value(req, "inspection_items_cn");
    resp.inspection_rs_cn = in.value(req, "inspection_rs_cn");
    auto reply = [&](int32_t ret) {
        resp.ret = ret;
        res.body = json::encode(resp) + "\n";
    };

    // Attachments are shared by name between reports: the new file replaces the old one whole,
    // and a failed upload leaves the old one as it was.
    resp.file = in.name;
    const core::Stored stored = core::store_upload(ctx, in, {"upload_report", core::TraceTo::Log, true});
    return reply(stored == core::Stored::NoFile ? -1 : 0);
}

void download_report_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    const std::string id = download_report_id(req);
    if (id.empty()) return;
    res.set_header("Content-Type", "application/octet-stream");
    // Only a file lying directly in the directory is served, whatever path the name carries.
    core::serve_stored_file(ctx, res, "upload_report_file", http::plain_file_name(id));
}

}  // namespace tark::inspection
