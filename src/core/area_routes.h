#pragma once
// How an area declares its routes, one line each beside its handlers: path, handler, body class
// and where it runs. src/routes.cpp gathers the areas' lists into the one table.
#include <cstdint>
#include <span>

#include "core/context.h"
#include "platform/http/http.h"
#include "platform/limits.h"

namespace tark::core {

using AreaHandler = void (*)(Context&, const http::Request&, http::Response&);

// Which body limit a route gets (platform/limits.h).
enum class Body { Json, Bulk };

struct AreaRoute {
    const char* path;
    AreaHandler handler;
    Body body;
    // The probe, the logout and the heartbeat touch no database and run on the I/O threads, so a
    // busy database never delays a heartbeat and logs nobody out; everything else on the workers:
    // exports and report submissions (which may wait on the PDF queue) in the bulk lane, imports,
    // uploads and requests over a list of ids or tasks there when their body is large, the rest in
    // the interactive lane (platform/http/http.h).
    http::Exec exec = http::Exec::Worker;
};

using RouteList = std::span<const AreaRoute>;

RouteList routes();

}  // namespace tark::core

namespace tark::basic_data {
core::RouteList routes();
}
namespace tark::tasks {
core::RouteList routes();
}
namespace tark::inspection {
core::RouteList routes();
}
