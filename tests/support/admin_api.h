#pragma once
// A fixture for the routes of the basic data and the inspection: a server with its administrator
// logged in, and the JSON reply of a route called as them or as another caller.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/accounts.h"
#include "support/json_view.h"

namespace tark::test {

struct AdminApi : ::testing::Test {
    TestApp app;
    Caller boss = admin(app);

    Context& ctx() { return app.app().context(); }
    // The reply of `path` to the caller's body with `rest`, called as `who` (the administrator
    // when null).
    JV call(const std::string& path, const std::string& rest = "", const Caller* who = nullptr) {
        return J(app.post(path, (who ? *who : boss).body(rest)).body);
    }
    // Sends `rows` {p_id, p_name, the third value under `third_key`} as the "data" of an import
    // route; answers r.
    int64_t import_rows(const std::string& route, const char* third_key,
                        const std::vector<std::array<const char*, 3>>& rows, const Caller* who) {
        std::string data = "[";
        for (size_t i = 0; i < rows.size(); ++i)
            data += std::string(i ? "," : "") + "{\"p_id\":" + quoted(rows[i][0]) + ",\"p_name\":" + quoted(rows[i][1]) +
                    ",\"" + third_key + "\":" + quoted(rows[i][2]) + "}";
        return call(route, "\"data\":" + data + "]", who)["r"].num();
    }
};

}  // namespace tark::test
