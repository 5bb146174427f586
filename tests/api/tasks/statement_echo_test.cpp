// Which statements each task route prints on the console just before it runs them, and which it
// runs without a console line, route by route: what the server sent (the pool's statement
// observer) and what it printed (standard output) are compared with one table.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/statements.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// The tables of the task routes. A statement on another table (a caller's user row, a product of
// the product master) belongs to the area that runs it and is left out, unless a row of the table
// below names it.
bool on_task_tables(const std::string& sql) {
    // The pattern includes both brackets, so "[plan_count]" and "[pre_plan]" do not match
    // "[plan]"; "[pre_plan]" is listed separately. A statement that names one of these tables
    // anywhere, even in a subquery, counts.
    for (const char* t : {"[plan]", "[pre_plan]", "[update_history]", "[del_history]", "[message]"})
        if (sql.find(t) != std::string::npos) return true;
    // Statements that fall through here are skipped by the last check of the test, so only the
    // rows of the table below decide whether they are checked.
    return false;
}

// A statement counts as printed only when it is a whole line of the output. This is why a
// statement printed after a label, as for updatePretark and get_message, is listed as silent.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    // getline drops the newline, and the set keeps each line once, so the checks ask whether a
    // line appeared, not how often or in what order.
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// Replaces every "{id}" in a case body with the decimal id: with id 42, `"id":{id}` becomes
// `"id":42`.
std::string with_id(std::string body, int64_t id) {
    const std::string mark = "{id}";
    // Each pass searches from the start again; it ends because the inserted digits can never form
    // "{id}" again.
    for (size_t p; (p = body.find(mark)) != std::string::npos;) body.replace(p, mark.size(), std::to_string(id));
    return body;
}

// Members are built in declaration order, so zone is constructed before app and destroyed after
// it.
struct TaskStatementEcho : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller worker, adm;

    // The clock is set before the callers and the product are created, so every time written
    // during setup is fixed. P1 is the product that the case bodies and kImportRow name.
    TaskStatementEcho() {
        app.clock().set_wall(local_at("2024-05-01 10:00:00"));
        worker = member(app, "worker");
        adm = admin(app);
        add_product(app, "P1", "轴承座");
    }
};

// Statement texts that several routes share.
const std::string kReadStayAndData = "select [stay_department_id],[data] from [plan] where [ID]=?";
// Statements are compared by exact text, so a route that runs both this and kReadStayAndData must
// list both.
const std::string kReadStay = "select [stay_department_id] from [plan] where [ID]=?";
const std::string kReadData = "select [data] from [plan] where [ID]=?";
// Written by several routes; it is listed as silent in every row that names it, so history inserts
// are never echoed.
const std::string kHistory = "insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)";
const std::string kNote = "insert into [del_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)";
const std::string kNewestTask = "SELECT [ID] FROM [plan] order by ID desc limit 1";
// [sap] is not a task table, so this lookup is checked only where a row lists it, as the two
// import rows do.
const std::string kProductLookup = "select [p_name] from [sap] where [p_id]=?";
// Shared by the updatetark_1 cases that write the full set of columns and by mul_update_tark_1;
// the in-stock case writes a shorter update instead.
const std::string kUpdateTask =
    "update [plan] set [stay_department_id]=?,[data]=?,[p_state]=?,[group_name]=?,[p_user]=? where [ID]=?";
// export_completed_Tark and export_not_completed_Tark run this same text.
const std::string kQualityGroupSteps =
    "select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [del_flag]<>1 and [group_name]=? order by "
    "[ID] desc";
// One import row used by both importTark and importPreTark. Its product_id is the P1 that the
// fixture adds.
const std::string kImportRow =
    R"({"task_id":"T1","product_id":"P1","total_num":"5","demand_date":"2024/06/01","rdm_id":"1234",)"
    R"("conveyer":"c","is_img":"是","is_materials":"否","is_frist_process":"是","is_new_gauge":"否"})";

TEST_F(TaskStatementEcho, EachRoutePrintsTheStatementsItsRuleShows) {
    // shown holds statements that must run and appear as a console line of their own; silent holds
    // statements that must run and not appear as one.
    struct Case {
        const char* what;
        const char* route;
        std::string body;  // "{id}" stands for a task created for the case
        std::vector<std::string> shown;
        std::vector<std::string> silent;
        // Called with the fresh task id before the request is watched; only the "in stock" case
        // sets it.
        std::function<void(int64_t id)> before = {};
        // Only get_cur_did_from_task sets this, and the request is then sent with the
        // administrator's body.
        bool as_admin = false;
    };
    // Finishes the case's task so that updatetark_1 meets it already in stock. A failed ASSERT
    // here returns only from the lambda: the test is marked failed, but the loop goes on.
    const auto stocked = [&](int64_t id) {
        ASSERT_EQ(
            J(app.post("/ptark/task_finished", worker.body("\"id\":[" + std::to_string(id) + "]")).body)["r"].num(), 0);
    };
    // Each row gives: label, route, body, shown, silent, and then, optionally, before and
    // as_admin. Rows with an empty body send only what the caller's body adds.
    const Case cases[] = {
        {"addtark",
         "/ptark/addtark",
         R"("data":{"product_id":"P1","total_num":"1"})",
         {"insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],"
          "[del_flag],[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id]) "
          "values (?,?,?,?,?,?,?,?,?,?,?,?,?)"},
         {kNewestTask, kHistory}},
        {"gettark",
         "/ptark/gettark",
         R"("index":1,"count":10)",
         {},
         {"select coalesce(sum([n]),0) from [plan_count] where [del_flag]<>1 and ([scan_flag] & ?)<>0 and "
          "[stay_department_id]=?",
          "select [ID],[time],[data],[start_department_id],[stay_department_id] from [plan] where [del_flag]<>1 and "
          "([scan_flag] & ?)<>0 and [stay_department_id]=? order by ID desc limit ? offset ?"}},
        {"getPretark",
         "/ptark/getPretark",
         R"("index":1,"count":10)",
         {"select count(ID) from [pre_plan] where [del_flag]<>1",
          "select [ID],[time],[p_id],[p_name],[p_state],[group_name],[rmd_id],[promise_date],[conveyer],[is_img],"
          "[is_materials],[is_frist_process],[is_new_gauge],[start_dept],[task_id],[total_num] from [pre_plan] "
          "where [del_flag]<>1 order by ID desc limit ? offset ?"},
         {}},
        {"importTark",
         "/ptark/importTark",
         "\"data\":[" + kImportRow + "]",
         {"insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],"
          "[del_flag],[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) "
          "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
         {kProductLookup, kNewestTask, kHistory}},
        {"importPreTark",
         "/ptark/importPreTark",
         "\"data\":[" + kImportRow + "]",
         {"insert into [pre_plan] ([time],[month],[data],[scan_flag],[del_flag],[p_id],[p_name],[group_leader],"
          "[p_state],[group_name],[conveyer],[rmd_id],[is_frist_process],[is_img],[is_materials],[is_new_gauge],"
          "[start_dept],[remarks],[task_id],[total_num]) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
         {kProductLookup, "SELECT [ID] FROM [pre_plan] order by ID desc limit 1", kHistory}},
        {"updatetark_5",
         "/ptark/updatetark_5",
         R"("data":{"id":{id},"product_id":"P1"})",
         {"update [plan] set [data]=?,[p_id]=?,[p_name]=?,[task_id]=?,[conveyer]=?,[rmd_id]=? where [ID]=?"},
         {kReadData}},
        {"updatetark_3",
         "/ptark/updatetark_3",
         R"("data":{"id":{id},"product_id":"P1"})",
         {"update [plan] set [data]=?,[promise_date]=? where [ID]=?"},
         {kReadData}},
        {"updatetark_3_ex",
         "/ptark/updatetark_3_ex",
         R"("data":{"id":{id},"product_id":"P1"})",
         {"update [plan] set [data]=?,[p_id]=?,[p_name]=?,[task_id]=?,[promise_date]=?,[conveyer]=?,[rmd_id]=? "
          "where [ID]=?"},
         {kReadData}},
        {"updatetark_2",
         "/ptark/updatetark_2",
         R"("data":{"id":{id},"plan_state":"交付中"})",
         {"update [plan] set [data]=?,[p_state]=? where [ID]=?"},
         {kReadData}},
        {"update_notes_1",
         "/ptark/update_notes_1",
         R"("id":{id},"notes":"n")",
         {"update [plan] set [data]=? where [ID]=?"},
         {kReadData}},
        // Printed after a label of its own, never as a line by itself.
        {"updatePretark",
         "/ptark/updatePretark",
         R"("data":{"id":{id},"task_id":"T2"})",
         {},
         {"update [pre_plan] set [task_id]=?,[p_id]=?,[p_name]=?,[promise_date]=?,[rmd_id]=?,[conveyer]=?,"
          "[total_num]=? where [ID]=?"}},
        {"updatetark_1",
         "/ptark/updatetark_1",
         R"("data":{"id":{id},"product_id":"P1","plan_state":"排队","dispath_num":"1"})",
         {kUpdateTask},
         {kReadStayAndData, kReadStay}},
        {"updatetark_1 stocking the task",
         "/ptark/updatetark_1",
         R"("data":{"id":{id},"product_id":"P1","plan_state":"入库","feishu_link":"f","dispath_num":"1"})",
         {kUpdateTask},
         {kReadStayAndData, kReadStay, kHistory}},
        {"updatetark_1 of a task in stock",
         "/ptark/updatetark_1",
         R"("data":{"id":{id},"product_id":"P1","plan_state":"生产中","feishu_link":"f","dispath_num":"1"})",
         {"update [plan] set [stay_department_id]=?,[data]=?,[group_name]=?,[p_state]=? where [ID]=?"},
         {kReadStayAndData, kReadStay, kHistory},
         stocked},
        {"updatetark_1_ex",
         "/ptark/updatetark_1_ex",
         R"("data":{"id":{id},"product_id":"P1","total_num":"10","plan_state":"排队","dispath_num":"1"})",
         {"update [plan] set [stay_department_id]=?,[data]=?,[p_state]=?,[group_name]=?,[p_user]=?,[p_id]=?,"
          "[p_name]=?,[task_id]=?,[conveyer]=?,[rmd_id]=? where [ID]=?"},
         {kReadStayAndData}},
        {"mul_update_tark_1",
         "/ptark/mul_update_tark_1",
         R"("data":[{"id":{id},"plan_state":"入库","feishu_link":"f","dispath_num":"1"}])",
         {kUpdateTask},
         {kReadStayAndData, kHistory}},
        {"delTark", "/ptark/delTark", R"("id":{id})", {kNote}, {"update [plan] set [del_flag]=1 where [ID]=?"}},
        {"delPreTark",
         "/ptark/delPreTark",
         R"("id":{id})",
         {kNote},
         {"update [pre_plan] set [del_flag]=1 where [ID]=?"}},
        {"get_del_tark_his",
         "/ptark/get_del_tark_his",
         R"("id":{id})",
         {"select [data] from [del_history] where [ID]=?"},
         {}},
        {"task_transfer",
         "/ptark/task_transfer",
         R"("id":[{id}],"department_name":"质检")",
         {},
         {"select [data],[scan_flag],[stay_department_id] from [plan] where [ID]=?",
          "update [plan] set [data]=?,[stay_department_id]=?,[scan_flag]=?,[p_state]=? where [ID]=?", kHistory}},
        {"task_finished",
         "/ptark/task_finished",
         R"("id":[{id}])",
         {"update [plan] set [data]=?,[stay_department_id]=?,[p_state]=? where [ID]=?"},
         {kReadStayAndData, kHistory}},
        {"gettarkhis",
         "/ptark/gettarkhis",
         R"("id":{id})",
         {"select [op_time],[op_user],[data] from [update_history] where [ID]=? order by [op_time] desc"},
         {}},
        {"get_cur_did_from_task", "/ptark/get_cur_did_from_task", R"("id":{id})", {kReadStay}, {}, {}, true},
        {"exportTark",
         "/ptark/exportTark",
         "",
         {"select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [stay_department_id]=? and "
          "[del_flag]<>1 order by [ID] desc"},
         {}},
        {"exportTark_ex",
         "/ptark/exportTark_ex",
         "",
         {"select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [del_flag]<>1 order by [ID] desc"},
         {}},
        {"export_completed_Tark", "/ptark/export_completed_Tark", "", {kQualityGroupSteps}, {}},
        {"export_not_completed_Tark", "/ptark/export_not_completed_Tark", "", {kQualityGroupSteps}, {}},
        {"export_plan_collect",
         "/ptark/export_plan_collect",
         "",
         {"select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [stay_department_id]=? and "
          "[del_flag]<>1 order by [p_id] desc"},
         {}},
        {"export_transfer_history",
         "/ptark/export_transfer_history",
         "",
         {"select [ID],[time],[data] from [plan] where [stay_department_id]=? order by [ID] desc",
          "select [ID],[time],[data] from [plan] where [stay_department_id]=? and [start_department_id]<>? order by "
          "[ID] desc",
          "select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [stay_department_id]<>? and "
          "[stay_department_id]<>? order by [ID] desc"},
         {}},
        // Printed after a label of its own ("SQL: "), never as a line by itself.
        {"get_message",
         "/ptark/get_message",
         R"("page":1,"pageSize":10)",
         {},
         {"select [data] from (select [data],ROW_NUMBER() over (order by [ID] desc) as [rn] from [message] "
          "where [user_name]=?) as [m] where [rn]>=? and [rn]<=? order by [rn]",
          "select count(ID) from [message] where [user_name]=?"}},
        {"message_mark", "/ptark/message_mark", "", {}, {"delete from [message] where [user_name]=?"}},
    };

    // A fresh task is made for every case, including cases whose body has no "{id}". It is created
    // before the watch and the capture begin, so the statements and lines of setup are not
    // counted.
    for (const Case& c : cases) {
        const int64_t id = add_task(app, worker, R"({"product_id":"P1","total_num":"10"})");
        // Also runs before the watch, so the task_finished call behind stocked is not charged to
        // the case.
        if (c.before) c.before(id);
        const std::string body = (c.as_admin ? adm : worker).body(with_id(c.body, id));

        // The watch is created and the capture begins only after all setup, so exactly one
        // request's statements and lines are compared.
        StatementWatch watch;
        testing::internal::CaptureStdout();
        const HttpReply reply = app.post(c.route, body);
        // GetCapturedStdout ends the capture begun above. Each iteration pairs the two calls, so
        // the next case can capture again.
        const std::set<std::string> printed = lines_of(testing::internal::GetCapturedStdout());
        // A failed status does not stop the loop; the case label marks each message.
        EXPECT_EQ(reply.status, 200) << c.what;

        // Texts are collected into a set, so a statement run many times counts once.
        std::set<std::string> ran;
        for (const SeenStatement& s : watch.seen()) ran.insert(s.sql);
        const std::set<std::string> listed_shown(c.shown.begin(), c.shown.end());
        const std::set<std::string> listed_silent(c.silent.begin(), c.silent.end());
        for (const std::string& sql : listed_shown) {
            EXPECT_TRUE(ran.count(sql)) << c.what << " did not run: " << sql;
            EXPECT_TRUE(printed.count(sql)) << c.what << " did not print: " << sql;
        }
        // A statement printed after a label still passes here, because lines_of holds only whole
        // lines.
        for (const std::string& sql : listed_silent) {
            EXPECT_TRUE(ran.count(sql)) << c.what << " did not run: " << sql;
            EXPECT_FALSE(printed.count(sql)) << c.what << " printed: " << sql;
        }
        // Every statement on the task tables that the route ran must appear in one list or the
        // other. The message says whether it was printed, which tells which list it belongs in.
        for (const std::string& sql : ran) {
            if (!on_task_tables(sql)) continue;
            EXPECT_TRUE(listed_shown.count(sql) || listed_silent.count(sql))
                << c.what << " ran a statement the table does not list (" << (printed.count(sql) ? "" : "not ")
                << "printed): " << sql;
        }
    }
}

}  // namespace
