#pragma once
// Task creation (/ptark/addtark), and the two writes every inserting task handler shares: a row
// inserted together with the read of its table's newest id under `mu`, and an update_history row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct AddTarkReq {
    std::string opuser;
    std::string opuser_uuid;
    int64_t oper_type = 0;  // read and ignored
    tark data;
    TARK_JSON_FIELDS(json::F("opuser", &AddTarkReq::opuser), json::F("opuser_uuid", &AddTarkReq::opuser_uuid),
                     json::F("oper_type", &AddTarkReq::oper_type), json::F("data", &AddTarkReq::data))
};

struct AddTarkResp {
    int32_t r = 0;
    std::string err_text;
    TARK_JSON_FIELDS(json::F("r", &AddTarkResp::r), json::F("err_text", &AddTarkResp::err_text))
};

// The outcome of insert_with_newest_id.
struct NewRow {
    std::optional<std::string> insert_error;  // set when the insert failed (nothing was written)
    int64_t id = 0;                           // 0 when the id could not be read back
    std::optional<std::string> scan_error;    // the newest-id row came back but could not be read
};

// Runs `insert` (printed first when it is shown) and then reads the newest id of `table`
// ("[plan]", "[pre_plan]") with `mu` held across both, so the id read is that of the row just
// inserted as long as every writer of the table takes `mu`; on `db`, the pool or the transaction of a bulk request's rows. Only these
// two statements run under `mu`. The write turn of the embedded database is taken before `mu`
// (a transaction holds it already), so a thread holding `mu` never waits for a transaction of
// another's. A failed id query leaves the id at 0 and reports nothing.
NewRow insert_with_newest_id(core::Context& ctx, db::Statements& db, const db::Query& insert, const db::Params& params,
                             std::string_view table);

// Inserts one update_history row. Throws db::Error.
void insert_history(core::Context& ctx, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence);
void insert_history(db::Statements& db, int64_t id, const std::string& op_time, const std::string& op_user,
                    const std::string& sentence);

void addTark(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
