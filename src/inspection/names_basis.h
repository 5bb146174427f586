#pragma once
// Inspection item names (imn) and the inspection basis per product model (ibase): lists, adds and
// updates, deletes, the bulk import and the CSV export of the basis, and the model names of the
// product pickers. Every add, update and import of a basis row queues a basis history entry.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/users_info.h"
#include "inspection/inspection_records.h"
#include "platform/csv.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::inspection {

struct postimn_req {
    std::string opuser;
    std::string opuser_uuid;
    imn data;
    TARK_JSON_FIELDS(json::F("opuser", &postimn_req::opuser), json::F("opuser_uuid", &postimn_req::opuser_uuid),
                     json::F("data", &postimn_req::data))
};

struct get_imn_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t index = 0;
    int64_t count = 0;
    std::string f_name;
    TARK_JSON_FIELDS(json::F("opuser", &get_imn_req::opuser), json::F("opuser_uuid", &get_imn_req::opuser_uuid),
                     json::F("index", &get_imn_req::index), json::F("count", &get_imn_req::count),
                     json::F("f_name", &get_imn_req::f_name))
};

struct get_imn_resp {
    std::vector<imn> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_imn_resp::data), json::F("total", &get_imn_resp::total))
};

struct del_imn_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<imn> ids;  // only id is used
    TARK_JSON_FIELDS(json::F("opuser", &del_imn_req::opuser), json::F("opuser_uuid", &del_imn_req::opuser_uuid),
                     json::F("ids", &del_imn_req::ids))
};

struct postibase_req {
    std::string opuser;
    std::string opuser_uuid;
    ibase data;
    TARK_JSON_FIELDS(json::F("opuser", &postibase_req::opuser), json::F("opuser_uuid", &postibase_req::opuser_uuid),
                     json::F("data", &postibase_req::data))
};

struct import_ibase_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<ibase> data;  // id is not used
    TARK_JSON_FIELDS(json::F("opuser", &import_ibase_req::opuser),
                     json::F("opuser_uuid", &import_ibase_req::opuser_uuid), json::F("data", &import_ibase_req::data))
};

struct get_ibase_resp {
    std::vector<ibase> data;
    int64_t total = 0;
    TARK_JSON_FIELDS(json::F("data", &get_ibase_resp::data), json::F("total", &get_ibase_resp::total))
};

struct del_ibase_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<ibase> ids;  // only id is used
    TARK_JSON_FIELDS(json::F("opuser", &del_ibase_req::opuser), json::F("opuser_uuid", &del_ibase_req::opuser_uuid),
                     json::F("ids", &del_ibase_req::ids))
};

struct get_p_name_options_req {
    std::string opuser;
    std::string opuser_uuid;
    TARK_JSON_FIELDS(json::F("opuser", &get_p_name_options_req::opuser),
                     json::F("opuser_uuid", &get_p_name_options_req::opuser_uuid))
};

struct get_p_name_options_resp {
    std::vector<std::string> data;
    TARK_JSON_FIELDS(json::F("data", &get_p_name_options_resp::data))
};

// The CSV export routes of the basis and the templates, traced on the console under `name`: the
// export course of core/csv_export.h into "<start time in nanoseconds>.csv" with the rows `fill`
// writes for the request, and the reply naming the file; nothing is answered when the file could
// not be made or written.
void reply_export(core::Context& ctx, const http::Request& req, http::Response& res, const char* name,
                  const std::function<void(CsvWriter& w, const get_ibase_req& q)>& fill);

void postimn(core::Context& ctx, const http::Request& req, http::Response& res);
void get_imn(core::Context& ctx, const http::Request& req, http::Response& res);
void del_imn(core::Context& ctx, const http::Request& req, http::Response& res);
void postibase(core::Context& ctx, const http::Request& req, http::Response& res);
void import_ibase(core::Context& ctx, const http::Request& req, http::Response& res);
void get_ibase(core::Context& ctx, const http::Request& req, http::Response& res);
void export_ibase(core::Context& ctx, const http::Request& req, http::Response& res);
void del_ibase(core::Context& ctx, const http::Request& req, http::Response& res);
void get_p_name_options(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::inspection
