// The totals of the pages that read the counts the schema keeps (the task list without a search
// field, the ledger without a name, the operation log) stay the number of matching rows through
// every write that changes what they count: creation, import, transfer, finishing, soft delete,
// report replacement and delete, log entries added and deleted, and rows changed by hand with
// null keys. Each total is compared with the rows themselves, counted on the same database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "inspection/inspection_state.h"
#include "inspection/report_records.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

int64_t count_of(TestApp& app, const std::string& sql, const db::Params& params = {}) {
    auto rows = app.db().query(sql, params);
    rows.next();
    return rows.i64(0);
}

struct KeptCounts : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller boss, worker, buyer;

    KeptCounts() {
        app.clock().set_wall(local_at("2024-05-06 09:15:00"));
        boss = admin(app);
        worker = member(app, "worker", 1, "生产");
        buyer = member(app, "buyer", 3, "供应链");
        add_product(app, "P100", "轴承座");
    }

    int64_t total(const std::string& path, const Caller& c, const std::string& rest) {
        const auto reply = app.post(path, c.body(R"("index":1,"count":5)" + rest));
        EXPECT_EQ(reply.status, 200) << path;
        return J(reply.body)["total"].num();
    }

    // Every task list variant of both callers against the rows.
    void expect_task_totals(const std::string& step) {
        struct Variant {
            const char* rest;
            const char* del;
            const char* stay;
        };
        const Variant variants[] = {{"", "[del_flag]<>1", "="},
                                    {R"(,"if_checked":true)", "[del_flag]<>1", "<>"},
                                    {R"(,"if_del":true)", "[del_flag]=1", "="}};
        for (const auto& [c, did] : {std::pair{&worker, 1}, std::pair{&buyer, 3}})
            for (const auto& v : variants) {
                const int64_t rows = count_of(app,
                                              std::string("select count(ID) from [plan] where ") + v.del +
                                                  " and ([scan_flag] & ?)<>0 and [stay_department_id]" + v.stay + "?",
                                              {tasks::department_bit(did), int64_t{did}});
                EXPECT_EQ(total("/ptark/gettark", *c, v.rest), rows) << step << ", " << c->user << v.rest;
            }
    }
};

TEST_F(KeptCounts, TaskListTotalsFollowEveryMove) {
    expect_task_totals("empty");
    std::vector<int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(add_task(app, worker, R"({"product_id":"P100","total_num":"1","plan_state":"新建"})"));
    ids.push_back(add_task(app, buyer, R"({"product_id":"P100","total_num":"1","plan_state":"新建"})"));
    expect_task_totals("created");

    const std::string row = R"({"task_id":"T","product_id":"P100","total_num":"5","demand_date":"2024/06/01",)"
                            R"("rdm_id":"1234","conveyer":"赵六","plan_state":"待核对物料"})";
    ASSERT_EQ(J(app.post("/ptark/importTark", worker.body("\"data\":[" + row + "," + row + "]")).body)["r"].num(), 0);
    expect_task_totals("imported into supply chain");

    ASSERT_EQ(transfer(app, worker, {ids[0], ids[1]}, "供应链"), 0);
    expect_task_totals("transferred");
    ASSERT_EQ(transfer(app, buyer, {ids[0]}, "生产"), 0);
    expect_task_totals("transferred back");

    ASSERT_EQ(
        J(app.post("/ptark/task_finished", worker.body("\"id\":[" + std::to_string(ids[2]) + "]")).body)["r"].num(), 0);
    expect_task_totals("finished");

    ASSERT_EQ(J(app.post("/ptark/delTark", worker.body("\"id\":" + std::to_string(ids[3]))).body)["r"].num(), 0);
    expect_task_totals("soft-deleted");

    // By hand, as an administrator might: a row removed, keys set to null and back.
    app.db().exec("delete from [plan] where [ID]=?", {ids[4]});
    expect_task_totals("deleted");
    app.db().exec("update [plan] set [del_flag]=null where [ID]=?", {ids[1]});
    app.db().exec("update [plan] set [stay_department_id]=null, [scan_flag]=null where [ID]=?", {ids[0]});
    expect_task_totals("null keys");
    app.db().exec("update [plan] set [del_flag]=0, [stay_department_id]=1, [scan_flag]=5 where [ID] in (?,?)",
                  {ids[0], ids[1]});
    expect_task_totals("keys back");
    // A write that leaves the counted columns as they were changes no count.
    app.db().exec("update [plan] set [stay_department_id]=[stay_department_id], [p_state]='x'");
    expect_task_totals("unchanged keys");
}

TEST_F(KeptCounts, LedgerTotalsFollowSubmissionsReplacementsAndDeletes) {
    app.app().context().inspection->stop();  // no PDFs: only the rows count here
    auto submit = [&](const char* route, const std::string& node, const std::string& serials) {
        inspection::report_multi_template r;
        r.p_name_cn = "阀门";
        r.inspection_node = node;
        r.serial_sets = serials;
        ASSERT_EQ(J(app.post(route, worker.body("\"data\":" + json::encode(r))).body)["r"].num(), 0);
    };
    auto expect_totals = [&](const std::string& step) {
        EXPECT_EQ(total("/ptark/get_ledger", worker, ""), count_of(app, "select count(ID) from [inspection_report]"))
            << step;
        for (const char* node : {"入库", "出库", "退库"})
            EXPECT_EQ(total("/ptark/get_ledger", worker, std::string(R"(,"node":")") + node + "\""),
                      count_of(app, "select count(ID) from [inspection_report] where [inspection_node]=?",
                               {std::string(node)}))
                << step << ", " << node;
    };
    expect_totals("empty");
    submit("/ptark/post_report", "入库", "S1,S2,S3");
    submit("/ptark/post_report_s", "入库", "S4");
    expect_totals("submitted");
    // Out of stock: the unit's report at the other node is replaced.
    submit("/ptark/post_report", "出库", "S1,S2");
    expect_totals("replaced");
    auto rows = app.db().query("select min([ID]) from [inspection_report]");
    rows.next();
    const std::string first = std::to_string(rows.i64(0));
    ASSERT_EQ(J(app.post("/ptark/del_ledger", worker.body(R"("ids":[{"id":)" + first + "}]")).body)["r"].num(), 0);
    expect_totals("deleted");
    app.db().exec("update [inspection_report] set [inspection_node]=null where [serial]='S4'");
    expect_totals("null node");
    app.db().exec("update [inspection_report] set [inspection_node]='退库'");
    expect_totals("all returned");
}

TEST_F(KeptCounts, OperationLogTotalsFollowEntriesAddedAndDeleted) {
    auto add = [&](const Caller& c) {
        ASSERT_EQ(app.post("/ptark/add_operation_log", c.body(R"("operation":"导出任务")")).body, R"({"r":0})");
    };
    auto expect_totals = [&](const std::string& step) {
        EXPECT_EQ(total("/ptark/get_operation_log", boss, ""), count_of(app, "select count(ID) from [operation_log]"))
            << step;
        EXPECT_EQ(total("/ptark/get_operation_log", boss, R"x(,"username":"('worker')")x"),
                  count_of(app, "select count(ID) from [operation_log] where [username]='worker'"))
            << step;
        EXPECT_EQ(total("/ptark/get_operation_log", boss, R"x(,"username":"('worker','buyer','worker')")x"),
                  count_of(app, "select count(ID) from [operation_log] where [username] in ('worker','buyer')"))
            << step;
    };
    expect_totals("empty");
    for (int i = 0; i < 3; ++i) add(worker);
    add(buyer);
    add(boss);
    expect_totals("added");
    auto rows = app.db().query("select max([ID]) from [operation_log] where [username]='worker'");
    rows.next();
    const std::string id = std::to_string(rows.i64(0));
    ASSERT_EQ(app.post("/ptark/del_operation_log", boss.body("\"id\":" + id)).body, R"({"r":0})");
    expect_totals("deleted");
    app.db().exec("update [operation_log] set [username]='buyer' where [username]='admin'");
    app.db().exec("insert into [operation_log] ([username],[operation],[operation_time]) values (null,'x','')");
    expect_totals("renamed by hand");
}

// A database made before the counts were kept gets them from its rows when the schema is applied,
// once: applied again, it counts nothing twice.
TEST(KeptCountsSchema, AnOlderDatabaseCountsItsRowsOnce) {
    TestApp app;
    app.db().exec("drop table [plan_count]");  // its index and its triggers with it
    for (const char* t : {"plan_count_insert", "plan_count_delete", "plan_count_update"})
        app.db().exec(std::string("drop trigger if exists [") + t + "]");
    app.db().exec("insert into [plan] ([stay_department_id],[scan_flag],[del_flag]) values (1,1,0),(1,1,0),(2,3,0)");

    db::apply_sqlite_schema(app.db(), sqlite_schema());
    db::apply_sqlite_schema(app.db(), sqlite_schema());
    app.db().exec("insert into [plan] ([stay_department_id],[scan_flag],[del_flag]) values (1,1,0)");
    EXPECT_EQ(count_of(app, "select sum([n]) from [plan_count] where [stay_department_id]=1"), 3);
    EXPECT_EQ(count_of(app, "select sum([n]) from [plan_count]"), 4);
}

}  // namespace
