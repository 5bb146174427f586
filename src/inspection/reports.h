#pragma once
// Inspection reports (table inspection_report, one row per inspected unit): the blank form of a
// product, the two submissions, and the ledgers with their delete. Every stored report is queued
// on g_report_data for its PDFs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "core/users_info.h"
#include "inspection/inspection_records.h"
#include "inspection/report_records.h"
#include "platform/http/http.h"
#include "platform/json/record.h"

namespace tark::inspection {

struct get_report_multi_template_req {
    std::string opuser;
    std::string opuser_uuid;
    std::string p_name;
    TARK_JSON_FIELDS(json::F("opuser", &get_report_multi_template_req::opuser),
                     json::F("opuser_uuid", &get_report_multi_template_req::opuser_uuid),
                     json::F("p_name", &get_report_multi_template_req::p_name))
};

struct post_report_req {
    std::string opuser;
    std::string opuser_uuid;
    report_multi_template data;
    TARK_JSON_FIELDS(json::F("opuser", &post_report_req::opuser), json::F("opuser_uuid", &post_report_req::opuser_uuid),
                     json::F("data", &post_report_req::data))
};

struct get_ledger_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t index = 0;
    int64_t count = 0;
    std::string p_name;
    std::string node;
    TARK_JSON_FIELDS(json::F("opuser", &get_ledger_req::opuser), json::F("opuser_uuid", &get_ledger_req::opuser_uuid),
                     json::F("index", &get_ledger_req::index), json::F("count", &get_ledger_req::count),
                     json::F("p_name", &get_ledger_req::p_name), json::F("node", &get_ledger_req::node))
};

// One ledger row. `data` is the stored JSON text handed on as a text, not as an object.
struct get_ledger_resp_d {
    int64_t id = 0;
    std::string p_name_cn;
    std::string time;
    std::string inspection_node;
    std::string serial;
    std::string fin_result;
    std::string non_conformity_treatment;
    std::string Inspector;
    std::string Auditor;
    std::string data;
    std::string file;
    std::string file_en;
    TARK_JSON_FIELDS(json::F("id", &get_ledger_resp_d::id), json::F("p_name_cn", &get_ledger_resp_d::p_name_cn),
                     json::F("time", &get_ledger_resp_d::time),
                     json::F("inspection_node", &get_ledger_resp_d::inspection_node),
                     json::F("serial", &get_ledger_resp_d::serial),
                     json::F("fin_result", &get_ledger_resp_d::fin_result),
                     json::F("non_conformity_treatment", &get_ledger_resp_d::non_conformity_treatment),
                     json::F("Inspector", &get_ledger_resp_d::Inspector),
                     json::F("Auditor", &get_ledger_resp_d::Auditor), json::F("data", &get_ledger_resp_d::data),
                     json::F("file", &get_ledger_resp_d::file), json::F("file_en", &get_ledger_resp_d::file_en))
};

struct get_ledger_resp {
    int64_t total = 0;
    std::vector<get_ledger_resp_d> data;
    TARK_JSON_FIELDS(json::F("total", &get_ledger_resp::total), json::F("data", &get_ledger_resp::data))
};

struct del_ledger_req {
    std::string opuser;
    std::string opuser_uuid;
    std::vector<get_ledger_resp_d> ids;  // only id is used
    TARK_JSON_FIELDS(json::F("opuser", &del_ledger_req::opuser), json::F("opuser_uuid", &del_ledger_req::opuser_uuid),
                     json::F("ids", &del_ledger_req::ids))
};

// The judgment marks of a report item: U+221A passed, U+00D7 failed.
inline constexpr const char* kItemPassed = "\xE2\x88\x9A";
inline constexpr const char* kItemFailed = "\xC3\x97";

// `text` cut at every ",", parts kept as they are: "" gives one empty part, "a,,b " three.
std::vector<std::string> split_commas(std::string_view text);

// The mark of one item for one unit: failed when the item's fail list (comma-separated, "" naming
// nobody) holds the serial exactly.
const char* item_mark(std::string_view fail_list, std::string_view serial);

// The reports of a multi-unit submission, one per serial in serial order: each with its own serial
// in serial_sets, each item's result cut down to that unit's part and its mark set. Units are built
// one at a time on demand: a submission may name thousands of serials, and a whole copy of the
// report per unit would multiply its size by their number.
class ReportUnits {
public:
    // nullopt when an item's non-empty result does not hold exactly one part per serial.
    static std::optional<ReportUnits> split(report_multi_template report);
    size_t size() const { return serials_.size(); }
    report_multi_template unit(size_t i) const;

private:
    report_multi_template base_;  // without the serials and the items' results
    std::vector<std::string> serials_;
    std::vector<std::vector<std::string>> results_;        // by item, then unit; empty: none
    std::vector<std::unordered_set<std::string>> failed_;  // by item: its fail list
};

// All units at once (for small submissions and tests).
std::optional<std::vector<report_multi_template>> split_report_per_unit(const report_multi_template& report);

// The blank form of a product that has a template: its items (results, marks, fail lists and
// attachments empty) with the product's basis, today's date and `inspector`. `basis` may be the
// empty record; no item leaves inspection_data null. `date` is YYYY-MM-DD.
report_multi_template blank_form(const std::vector<Inspection_info>& items, const ibase& basis, const std::string& date,
                                 const std::string& inspector);

// The basis row of a product model (the last one when there are several); an empty record for
// none or when it cannot be read.
ibase get_basis_from_pname(core::Context& ctx, const std::string& p_name_cn);

void get_report_multi_template(core::Context& ctx, const http::Request& req, http::Response& res);
void post_report_m(core::Context& ctx, const http::Request& req, http::Response& res);
void post_report_s(core::Context& ctx, const http::Request& req, http::Response& res);
void get_ledger(core::Context& ctx, const http::Request& req, http::Response& res);
void del_ledger(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::inspection
