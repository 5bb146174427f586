#pragma once
// The product master: products with their process steps.
#include <string>

#include "core/context.h"
#include "platform/http/http.h"

namespace tark {

// The product name of a product number, and whether the product exists. With several rows of one
// number the last row returned wins.
struct PInfo {
    std::string name;
    bool found = false;
};
PInfo get_p_info(const Context& ctx, const std::string& p_id);

void get_p(Context& ctx, const http::Request& req, http::Response& res);
void post_p(Context& ctx, const http::Request& req, http::Response& res);
void del_p(Context& ctx, const http::Request& req, http::Response& res);
void get_p_id_options(Context& ctx, const http::Request& req, http::Response& res);
void get_p_process_options(Context& ctx, const http::Request& req, http::Response& res);

}  // namespace tark
