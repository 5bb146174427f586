#pragma once
// Messages to production users: the task-message loop writes one `message` row per active
// production user for every task moved into production; each user pages through their own
// messages (/ptark/get_message) and clears them all (/ptark/message_mark).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/json/record.h"
#include "tasks/tark.h"

namespace tark::tasks {

struct get_message_req {
    std::string opuser;
    std::string opuser_uuid;
    int64_t page = 0;
    int64_t pageSize = 0;
    TARK_JSON_FIELDS(json::F("opuser", &get_message_req::opuser), json::F("opuser_uuid", &get_message_req::opuser_uuid),
                     json::F("page", &get_message_req::page), json::F("pageSize", &get_message_req::pageSize))
};
using message_mark_req = get_message_req;  // page and pageSize are ignored

// The task list's reply, keeping "no messages" ([]) apart from "a page past the last" (null).
struct get_message_resp {
    std::optional<std::vector<tark>> data;
    int64_t total = 0;
    int64_t pagecnt = 0;
    TARK_JSON_FIELDS(json::F("data", &get_message_resp::data), json::F("total", &get_message_resp::total),
                     json::F("pagecnt", &get_message_resp::pagecnt))
};

// The row numbers, counted from 1 newest first, of one page: (page-1)*size+1 to page*size, held
// within the 64-bit range.
struct MessageSpan {
    int64_t first = 0;
    int64_t last = 0;
};
MessageSpan message_span(int64_t page, int64_t page_size);

// One step of the task-message loop: writes the copies of every record text waiting on ch_tark,
// in their order, without waiting, with one read of the users; each record leaves the queue once
// its copies are written. Answers false when the queue was empty.
bool message_g_step(core::Context& ctx);

void get_message(core::Context& ctx, const http::Request& req, http::Response& res);
void message_mark(core::Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::tasks
