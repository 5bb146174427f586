#pragma once
#include "core/context.h"
#include "platform/http/http.h"

namespace tark::core {

// /test: lets a client see that the server answers.
void test(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark::core
