// Every list, search and look-up statement the routes send, as they build it, is read through
// an index on the tables that grow: EXPLAIN QUERY PLAN on the embedded default shows no scan of
// such a table where an index could serve and no temporary sort of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/statements.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

const std::set<std::string> kGrowing = {"plan",
                                        "update_history",
                                        "del_history",
                                        "pre_plan",
                                        "message",
                                        "operation_log",
                                        "inspection_report",
                                        "ibase_op_history",
                                        "inspection_op_history",
                                        "sap",
                                        "plan_file",
                                        "ds_file",
                                        "user"};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Plan {
    std::string sql;
    std::vector<std::string> lines;
    std::string text() const {
        std::string out = sql;
        for (const auto& l : lines) out += "\n    " + l;
        return out;
    }
};

Plan explain(TestApp& app, const std::string& sql) {
    db::Params nulls(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')), db::Null{});
    Plan p{sql, {}};
    auto rows = app.db().query("EXPLAIN QUERY PLAN " + sql, nulls);
    while (rows.next()) {
        rows.text(0);
        rows.text(1);
        rows.text(2);
        p.lines.push_back(rows.text(3));
    }
    return p;
}

// Statements whose plan keeps a sort, and why that sort stays small or is the least there is.
const std::set<std::string> kSorts = {
    // Several names: no index hands over the rows of several users in one ID order. One name
    // (the usual filter) is a range of ix_operation_log_username in ID order.
    "select [ID],[username],[operation],[operation_time] from [operation_log] where [username] in (?,?) order by ID "
    "desc limit ? offset ?",
    // The sort is of the one page the row numbers leave, after the user's range of
    // ix_message_user_name was numbered in ID order; marking the messages read deletes them.
    "select [data] from (select [data],ROW_NUMBER() over (order by [ID] desc) as [rn] from [message] where "
    "[user_name]=?) as [m] where [rn]>=? and [rn]<=? order by [rn]",
};

// What is wrong with a plan, or "". Walking the ID key, or a narrow index, from end to end is
// what a statement must do when its only tests are "contains" and inequalities, which no index
// can seek; a bare scan of the table is a fault when the statement has an equality test an index
// could seek, or is a count that an index could cover.
std::string fault(const Plan& p) {
    static const std::regex scan(R"(^SCAN (\w+)( USING (COVERING )?INDEX \w+)?)");
    static const std::regex equality(R"(([\]\w]\s*=\s*[?'])|( is null))");
    const std::string sql = lower(p.sql);
    const bool covered_count = sql.rfind("select count(", 0) == 0 && sql.find(" like ") == std::string::npos;
    const bool seeks = std::regex_search(sql, equality);
    for (const auto& line : p.lines) {
        if (line.find("TEMP B-TREE") != std::string::npos && !kSorts.count(p.sql)) return "a temporary sort: " + line;
        std::smatch m;
        if (std::regex_search(line, m, scan) && kGrowing.count(m[1]) && !m[2].matched && (covered_count || seeks))
            return "a scan of the table: " + line;
    }
    return "";
}

}  // namespace

TEST(QueryPlans, ListsAndLookUpsReadIndexRanges) {
    ShanghaiZone zone;
    TestApp app;
    app.clock().set_wall(local_at("2024-05-06 09:15:00"));
    Caller adm = admin(app);
    add_product(app, "P100", "轴承座");
    const std::string id = std::to_string(add_task(app, adm, R"({"product_id":"P100","total_num":"10"})"));

    StatementWatch watch;
    const std::string filters =
        R"("id":"1","sap_id":"T","pid":"P","pname":"轴","conveyer":"c","rdm_id":"1","product_user":"u",)"
        R"("group_name":"g","plan_state":"s","bt":"24/05/01-24/05/31","promise_date":"24/5/1-24/5/31")";
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"/ptark/gettark", R"("index":1,"count":20)"},
        {"/ptark/gettark", R"("index":3,"count":20,)" + filters},
        {"/ptark/gettark", R"("index":1,"count":20,"group_name":"待分解","bt":"24/05")"},
        {"/ptark/gettark", R"("index":1,"count":20,"if_del":true)"},
        {"/ptark/gettark", R"("index":1,"count":20,"if_checked":true)"},
        {"/ptark/gettark", R"("index":2,"count":20,"if_checked":true,"pname":"轴")"},
        {"/ptark/getPretark", R"("index":1,"count":20)"},
        {"/ptark/getPretark", R"("index":2,"count":20,"if_checked":true,)" + filters},
        {"/ptark/gettarkhis", R"("id":)" + id},
        {"/ptark/get_del_tark_his", R"("id":)" + id},
        {"/ptark/get_cur_did_from_task", R"("id":)" + id},
        {"/ptark/get_message", R"("page":2,"pageSize":10)"},
        {"/ptark/getUsers", R"("index":1,"count":10)"},
        {"/ptark/getUsers", R"("id":"ad","index":1,"count":10)"},
        {"/ptark/getpUsers", R"("puser":"a","group_name_v":"b","index":1,"count":10)"},
        {"/ptark/getbUsers", R"("buser":"a","index":1,"count":10)"},
        {"/ptark/get_operation_log", R"("index":2,"count":10)"},
        {"/ptark/get_operation_log", R"x("username":"('admin','u2')","index":2,"count":10)x"},
        {"/ptark/get_p", R"("index":2,"count":10)"},
        {"/ptark/get_p", R"("p_id":"P","p_name":"轴","index":1,"count":10)"},
        {"/ptark/get_p_id_options", R"("p_like_id":"P")"},
        {"/ptark/get_p_process_options", R"("p_id":"P100")"},
        {"/ptark/get_pf", R"("p_id":"P","plan_name":"车","index":1,"count":10)"},
        {"/ptark/get_ds", R"("p_id":"P","p_name":"轴","index":1,"count":10)"},
        {"/ptark/get_imn", R"("f_name":"外","index":1,"count":10)"},
        {"/ptark/get_ibase", R"("p_name":"阀","index":1,"count":10)"},
        {"/ptark/get_ibase_op_history", R"("p_name":"阀门")"},
        {"/ptark/get_inspection_op_history", R"("p_name":"阀门")"},
        {"/ptark/get_inspection", R"("p_name":"阀","index":1,"count":10)"},
        {"/ptark/get_report_multi_template", R"("p_name":"阀门")"},
        {"/ptark/get_ledger", R"("p_name":"阀","node":"入库","index":2,"count":10)"},
        {"/ptark/get_ledger", R"("index":1,"count":10)"},
        {"/ptark/get_ledger", R"("node":"出库","index":1,"count":10)"},
        {"/ptark/get_operation_log", R"x("username":"('admin')","index":1,"count":10)x"},
        {"/ptark/refreshUser", R"({"username":"admin","uuid":")" + adm.uuid + "\"}"},
    };
    for (const auto& [path, rest] : calls) {
        const std::string body = rest.front() == '{' ? rest : adm.body(rest);
        EXPECT_EQ(app.post(path, body).status, 200) << path;
    }
    const auto seen = watch.seen();

    std::set<std::string> selects;
    for (const auto& s : seen)
        if (lower(s.sql).rfind("select", 0) == 0) selects.insert(s.sql);
    // The program-file cache loop, not a page: it reads the few rows changed since its last pass
    // by their [op_time] index and sorts those.
    selects.erase(
        std::string("select [ID],[p_id],[p_name],[plan_name],[process_file],[filing_time],[project_file],"
                    "[p_filing_time],[op_time] from [plan_file] where [op_time] > ? order by ID asc"));

    std::string faults, department;
    std::set<std::string> kept;
    for (const auto& sql : selects) {
        const Plan p = explain(app, sql);
        if (auto f = fault(p); !f.empty()) faults += "\n" + f + " in\n  " + p.text();
        if (sql.find("[stay_department_id]=?") != std::string::npos) department += p.text() + "\n";
        // A total from the counts the schema keeps reads those alone, whatever the rows counted.
        static const std::regex kept_count(R"(^select coalesce\(sum\(\[n\]\),0\) from \[(\w+)\])");
        std::smatch m;
        if (std::regex_search(sql, m, kept_count)) {
            kept.insert(m[1]);
            static const std::regex reads(R"((SCAN|SEARCH) (\w+))");
            for (const auto& line : p.lines) {
                std::smatch t;
                if (std::regex_search(line, t, reads)) {
                    EXPECT_EQ(t[2], m[1]) << p.text();
                }
            }
            EXPECT_EQ(sql.find(" like "), std::string::npos) << sql;
        }
    }
    EXPECT_EQ(faults, "");
    EXPECT_EQ(kept, (std::set<std::string>{"inspection_report_count", "operation_log_count", "plan_count"}));
    // The department list, and its count under a search field, read the department's range of
    // ix_plan_department; without one the count is the kept one above.
    EXPECT_NE(department.find("SEARCH plan USING INDEX ix_plan_department"), std::string::npos) << department;
    EXPECT_EQ(department.find("SCAN plan"), std::string::npos) << department;
    // Every list route above sent its statements.
    EXPECT_GE(selects.size(), 30u);
}
