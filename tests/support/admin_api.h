#pragma once
// A fixture for the routes of the basic data and the inspection: a server with its administrator
// logged in, and the JSON reply of a route called as them or as another caller.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/json_view.h"

namespace tark::test {

struct AdminApi : ::testing::Test {
    TestApp app;
    Caller boss = admin(app);

    core::Context& ctx() { return app.app().context(); }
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
            data += std::string(i ? "," : "") + "{\"p_id\":" + quoted(rows[i][0]) +
                    ",\"p_name\":" + quoted(rows[i][1]) + ",\"" + third_key + "\":" + quoted(rows[i][2]) + "}";
        return call(route, "\"data\":" + data + "]", who)["r"].num();
    }
    // The file an export route writes for `rest`, named after the test clock's nanoseconds.
    std::string exported(const std::string& route, const std::string& rest, const Caller* who) {
        const std::string id = call(route, rest, who)["fileId"].str();
        EXPECT_EQ(id, std::to_string(unix_nanos(app.clock().now())) + ".csv");
        return read_file(app.dir() + "/file/" + id);
    }
    // "user/product/words" of every row a change-history route answers for `p_name`, newest
    // first, once there are `n` of them (their writer runs in the background).
    std::vector<std::string> change_history(const std::string& route, size_t n, const std::string& p_name) {
        JV j = J("{}");
        EXPECT_TRUE(eventually([&] {
            j = call(route, "\"p_name\":" + quoted(p_name));
            return j["data"].size() >= n;
        })) << j.text();
        std::vector<std::string> out;
        for (size_t i = 0; i < j["data"].size(); ++i) {
            auto e = j["data"][i];
            out.push_back(e["op_user"].str() + "/" + e["p_name"].str() + "/" + e["op_context"].str());
        }
        return out;
    }
};

}  // namespace tark::test
