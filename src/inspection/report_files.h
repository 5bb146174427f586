#pragma once
// Report files: attachments of report items uploaded into upload_report/, and the report PDFs of
// upload_report_file/ downloaded by name. Neither route checks a caller.
#include <cstdint>
#include <string>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::inspection {

// The upload reply: the stored name with the item it belongs to, echoed so the front end can put
// the name into that item's attach_file.
struct upload_reportfile_resp {
    int32_t ret = 0;
    std::string inspection_items_cn;
    std::string inspection_rs_cn;
    std::string file;
    TARK_JSON_FIELDS(json::F("ret", &upload_reportfile_resp::ret),
                     json::F("inspection_items_cn", &upload_reportfile_resp::inspection_items_cn),
                     json::F("inspection_rs_cn", &upload_reportfile_resp::inspection_rs_cn),
                     json::F("file", &upload_reportfile_resp::file))
};

// The form value `id` of a download as sent (multipart or URL-encoded body, else the query), not
// yet reduced to a plain name.
std::string download_report_id(const http::Request& req);

void upload_report_file(core::Context& ctx, const http::Request& req, http::Response& res);
void download_report_file(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::inspection
