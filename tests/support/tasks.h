#pragma once
// Tasks for API tests: the local zone, moments on the test clock, products, tasks created through
// /ptark/addtark, and reads of the stored rows and history.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/accounts.h"
#include "support/json_view.h"
#include "support/zone.h"
#include "tasks/task_rules.h"

namespace tark::test {

inline void add_product(TestApp& app, const std::string& p_id, const std::string& p_name) {
    app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)", {p_id, p_name, std::string()});
}

// Creates a task through /ptark/addtark (the product must exist) and answers its id; 0 when the
// creation was refused.
inline int64_t add_task(TestApp& app, const Caller& c, const std::string& record_json) {
    auto reply = app.post("/ptark/addtark", c.body("\"oper_type\":1,\"data\":" + record_json));
    EXPECT_EQ(reply.body, R"({"r":0,"err_text":""})") << record_json;
    auto rows = app.db().query("select max([ID]) from [plan]");
    if (!rows.next()) return 0;
    auto id = rows.opt_i64(0);
    return id.value_or(0);
}

// The columns of one `plan` row that the workflow changes.
struct PlanState {
    int64_t start = -1, stay = -1, scan_flag = -1, del_flag = -1;
    std::string p_state;
    std::string data;
    JV record() const { return J(data.empty() ? "{}" : data); }
};

inline PlanState plan_state(TestApp& app, int64_t id) {
    auto rows = app.db().query(
        "select [start_department_id],[stay_department_id],[scan_flag],[del_flag],[p_state],[data] from [plan] "
        "where [ID]=?",
        {id});
    PlanState s;
    EXPECT_TRUE(rows.next()) << "no plan row " << id;
    s.start = rows.i64(0);
    s.stay = rows.i64(1);
    s.scan_flag = rows.i64(2);
    s.del_flag = rows.i64(3);
    s.p_state = rows.text(4);
    s.data = rows.text(5);
    return s;
}

// The update_history sentences of one id, oldest first.
inline std::vector<std::string> history_sentences(TestApp& app, int64_t id) {
    auto rows = app.db().query("select [data] from [update_history] where [ID]=? order by rowid", {id});
    std::vector<std::string> out;
    while (rows.next()) out.push_back(rows.text(0));
    return out;
}

// "ID|op_time|op_user|data" of every row of a history table (update_history, del_history), in
// insertion order.
inline std::vector<std::string> history_rows(TestApp& app, const std::string& table) {
    auto rows = app.db().query("select [ID],[op_time],[op_user],[data] from [" + table + "] order by rowid");
    std::vector<std::string> out;
    while (rows.next()) {
        std::string id = std::to_string(rows.i64(0));
        std::string t = rows.text(1), u = rows.text(2), d = rows.text(3);
        out.push_back(id + "|" + t + "|" + u + "|" + d);
    }
    return out;
}

// Moves tasks into a department through /ptark/task_transfer; answers r.
inline int64_t transfer(TestApp& app, const Caller& c, const std::vector<int64_t>& ids, const std::string& dept) {
    std::string list = "[";
    for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "]";
    return J(app.post("/ptark/task_transfer", c.body("\"id\":" + list + ",\"department_name\":" + quoted(dept)))
                 .body)["r"]
        .num();
}

}  // namespace tark::test
