#pragma once
// The other departments' edits of a stored task record: supply chain (/ptark/updatetark_3,
// /ptark/updatetark_3_ex), base data (/ptark/updatetark_5), delivery (/ptark/updatetark_2) and
// notes (/ptark/update_notes_1); and the correction of a pre-plan row (/ptark/updatePretark).
// None of them moves a task, files history or recomputes the step roll-up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/production_updates.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct Update_notes_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    std::string notes;
    TARK_JSON_FIELDS(json::F("opuser", &Update_notes_req::opuser),
                     json::F("opuser_uuid", &Update_notes_req::opuser_uuid), json::F("id", &Update_notes_req::id),
                     json::F("notes", &Update_notes_req::notes))
};

// The delivered quantity of a task: the lines' num_ok summed (a text that is no decimal integer
// counts 0), as decimal text; "0" without lines.
std::string delivered_total(const std::optional<std::vector<DeliveryDetail>>& lines);

void updatetark_5(core::Context& ctx, const http::Request& req, http::Response& res);
void updatetark_3(core::Context& ctx, const http::Request& req, http::Response& res);
void updatetark_3_ex(core::Context& ctx, const http::Request& req, http::Response& res);
void updatetark_2(core::Context& ctx, const http::Request& req, http::Response& res);
void update_notes_1(core::Context& ctx, const http::Request& req, http::Response& res);
void updatePretark(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
