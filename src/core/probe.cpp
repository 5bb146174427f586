#include "core/probe.h"

namespace tark::core {

void test(Context&, const http::Request&, http::Response& res) {
    console("recv test req");
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Content-Type", "application/json");
    res.status = 200;
    res.body.assign(1, '3');  // a literal here trips a false GCC 12 -Wrestrict warning
}

}  // namespace tark::core
