#pragma once
// The records quality inspection shares between its areas: name pairs, the inspection basis, the
// template items with their results, and the change-history entry of both histories.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace tark::inspection {

// One bilingual inspection item name (table imn).
struct imn {
    int64_t id = 0;
    std::string imn_cn;
    std::string imn_en;
    TARK_JSON_FIELDS(json::F("id", &imn::id), json::F("imn_cn", &imn::imn_cn), json::F("imn_en", &imn::imn_en))
};

// The inspection basis of one product model (table ibase). p_name_cn is the product key of the
// whole quality subsystem: templates and reports store it as their p_name.
struct ibase {
    int64_t id = 0;
    std::string p_name_cn;
    std::string p_name_en;
    std::string p_ibase_cn;
    std::string p_ibase_en;
    std::string p_categories;
    std::string p_sub;
    TARK_JSON_FIELDS(json::F("id", &ibase::id), json::F("p_name_cn", &ibase::p_name_cn),
                     json::F("p_name_en", &ibase::p_name_en), json::F("p_ibase_cn", &ibase::p_ibase_cn),
                     json::F("p_ibase_en", &ibase::p_ibase_en), json::F("p_categories", &ibase::p_categories),
                     json::F("p_sub", &ibase::p_sub))
};

// One result that may be chosen for an item; the English report translates through these pairs.
struct Inspection_result {
    std::string result_cn;
    std::string result_en;
    TARK_JSON_FIELDS(json::F("result_cn", &Inspection_result::result_cn),
                     json::F("result_en", &Inspection_result::result_en))
};

// One template item. The report item (Inspection_info_ex) starts with these same eight keys.
struct Inspection_info {
    std::string inspection_items_cn;
    std::string inspection_items_en;
    std::string inspection_rs_cn;
    std::string inspection_rs_en;
    std::string inspection_scheme_cn;
    std::string inspection_scheme_en;
    std::string inspection_type;                    // stored and shown, never interpreted
    std::vector<Inspection_result> result_contain;  // null when empty
    TARK_JSON_FIELDS(json::F("inspection_items_cn", &Inspection_info::inspection_items_cn),
                     json::F("inspection_items_en", &Inspection_info::inspection_items_en),
                     json::F("inspection_rs_cn", &Inspection_info::inspection_rs_cn),
                     json::F("inspection_rs_en", &Inspection_info::inspection_rs_en),
                     json::F("inspection_scheme_cn", &Inspection_info::inspection_scheme_cn),
                     json::F("inspection_scheme_en", &Inspection_info::inspection_scheme_en),
                     json::F("inspection_type", &Inspection_info::inspection_type),
                     json::F("result_contain", &Inspection_info::result_contain))
};

// One change of the basis or of a template: the element of both history queues and both history
// lists. op_time stays empty on the queue; the writer stamps it when it stores the entry.
struct ibase_op_history {
    std::string op_user;     // column username
    std::string p_name;      // column p_name
    std::string op_context;  // column context: "新增", "更新" or "新增（修改）"
    std::string op_time;     // column op_time, local YYYY-MM-DD hh:mm:ss
    TARK_JSON_FIELDS(json::F("op_user", &ibase_op_history::op_user), json::F("p_name", &ibase_op_history::p_name),
                     json::F("op_context", &ibase_op_history::op_context),
                     json::F("op_time", &ibase_op_history::op_time))
};

// The operation words of the two histories.
inline constexpr const char* kHistoryAdded = "新增";
inline constexpr const char* kHistoryUpdated = "更新";
inline constexpr const char* kHistoryTemplateSaved = "新增（修改）";

// The request of the basis list and export, and of both history lists (these use only p_name).
struct get_ibase_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t index = 0;
    int64_t count = 0;
    std::string p_name;
    TARK_JSON_FIELDS(json::F("opuser", &get_ibase_req::opuser), json::F("opuser_uuid", &get_ibase_req::opuser_uuid),
                     json::F("index", &get_ibase_req::index), json::F("count", &get_ibase_req::count),
                     json::F("p_name", &get_ibase_req::p_name))
};

// The reply of both inspection exports: the file's name under "/file/".
struct export_file_resp {
    std::string fileId;
    TARK_JSON_FIELDS(json::F("fileId", &export_file_resp::fileId))
};

}  // namespace tark::inspection
