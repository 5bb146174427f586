// The route table: gathers the routes each area declares beside its handlers (src/*/routes.cpp).
// The file listeners add "/file/" and "/upload/" (App::start). Order has no effect on matching.
#include "app.h"
#include "core/area_routes.h"
#include "platform/http/http.h"

namespace tark {

void App::register_routes() {
    for (core::RouteList area : {core::routes(), basic_data::routes(), tasks::routes(), inspection::routes()}) {
        for (const core::AreaRoute& r : area) {
            auto handler = [&ctx = ctx_, fn = r.handler](const http::Request& req, http::Response& res) {
                fn(ctx, req, res);
            };
            router_->add(r.path, handler, r.exec, r.body == core::Body::Bulk ? limits::kBulkBody : limits::kPlainBody);
        }
    }
}

}  // namespace tark
