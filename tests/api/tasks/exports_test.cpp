// The six task CSV exports over HTTP: the file each answers (byte-order mark, header, rows read
// back cell by cell), refused callers, the creation-date, promise-date and finish-date filters,
// department visibility and the deleted flag, products that occur twice, the department stays
// stamped by real transfers, and failed reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "support/csv_rows.h"
#include "support/tasks.h"
#include "tasks/tark.h"

using namespace tark;
using namespace tark::test;

namespace {

using Row = std::vector<std::string>;

struct Csv {
    std::string reply;
    std::string file_id;
    std::string raw;        // the whole file
    std::vector<Row> rows;  // after the byte-order mark; the header first
};

tasks::ProduceProcess step(const char* name, const char* planned, const char* actual) {
    tasks::ProduceProcess s;
    s.produce_plan = name;
    s.p_plan_finished_t = planned;
    s.p_actual_finished_t = actual;
    return s;
}

// A step with every exported field set.
tasks::ProduceProcess full_step(const char* name, const char* use_t, const char* user, const char* num,
                                const char* dispatch, const char* planned, const char* actual, int64_t late,
                                const char* pre, const char* code) {
    tasks::ProduceProcess s = step(name, planned, actual);
    s.produce_plan_use_t = use_t;
    s.produce_user = user;
    s.dispath_num = num;
    s.plan_dispath_date = dispatch;
    s.p_finished_overdue_day = late;
    s.pre_time = pre;
    s.code_time = code;
    return s;
}

const char* const kAllExports[] = {
    "exportTark",          "exportTark_ex",          "export_completed_Tark", "export_not_completed_Tark",
    "export_plan_collect", "export_transfer_history"};

struct TaskExport : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller worker;  // production
    Caller buyer;   // supply chain

    TaskExport() {
        app.clock().set_wall(local_at("2024-05-06 09:15:00"));
        worker = member(app, "worker", 1, "生产");
        buyer = member(app, "buyer", 3, "供应链");
        add_product(app, "P100", "轴承座");
        add_product(app, "P200", "端盖");
    }

    Csv run(const std::string& route, const std::string& body) {
        Csv out;
        out.reply = app.post("/ptark/" + route, body).body;
        JV j = J(out.reply);
        if (!j["fileId"].exists()) return out;
        out.file_id = j["fileId"].str();
        out.raw = read_file(app.dir() + "/file/" + out.file_id);
        EXPECT_EQ(out.raw.substr(0, 3), kBom) << route;
        if (out.raw.size() >= 3) out.rows = csv_rows(std::string_view(out.raw).substr(3));
        EXPECT_TRUE(out.raw.size() <= 3 || out.raw.back() == '\n') << "the last row has no line end";
        return out;
    }
    Csv run(const std::string& route, const Caller& c, const std::string& rest = "") {
        return run(route, c.body(rest));
    }

    int64_t task(const Caller& c, const std::string& product = "P100") {
        return add_task(app, c, "{\"product_id\":" + quoted(product) + ",\"total_num\":\"10\"}");
    }
    // Gives a task these steps and this production group (record and column), the rest of its
    // record kept as stored.
    void set_steps(int64_t id, std::vector<tasks::ProduceProcess> steps, const std::string& group = "") {
        tasks::tark rec = tasks::decode_tark(plan_state(app, id).data);
        rec.produce_plan_data = std::move(steps);
        rec.group_name = group;
        app.db().exec("update [plan] set [data]=?,[group_name]=? where [ID]=?", {tasks::encode_tark(rec), group, id});
    }
    void set_col(int64_t id, const char* col, const std::string& v) {
        app.db().exec(std::string("update [plan] set [") + col + "]=? where [ID]=?", {v, id});
    }
    void set_deleted(int64_t id) { app.db().exec("update [plan] set [del_flag]=1 where [ID]=?", {id}); }
};

// Column `col` of every data row, joined with ",".
std::string column(const Csv& c, size_t col) {
    std::string out;
    for (size_t i = 1; i < c.rows.size(); ++i)
        out += (i > 1 ? "," : "") + (col < c.rows[i].size() ? c.rows[i][col] : "?");
    return out;
}

std::string id(int64_t n) { return std::to_string(n); }

}  // namespace

TEST_F(TaskExport, RefusedCallersGetTheMarkAlone) {
    task(buyer);  // something every export but the department-bound ones could show
    const Caller offline{"worker", "not-the-session"};
    for (const char* route : kAllExports) {
        for (const std::string& body : {offline.body(), std::string("not json")}) {
            Csv c = run(route, body);
            EXPECT_EQ(c.raw, kBom) << route << " " << body;
            EXPECT_EQ(c.reply, "{\"fileId\":\"" + c.file_id + "\"}") << route;
            EXPECT_EQ(c.file_id, std::to_string(unix_nanos(app.clock().now())) + ".csv") << route;
        }
    }
    EXPECT_NE(app.log_text().find("用户worker不在线"), std::string::npos);
}

TEST_F(TaskExport, DepartmentWithoutBitGetsTheHeaderAlone) {
    const int64_t t = task(buyer);
    set_steps(t, {step("车", "2024/05/10", "2024/05/09"), step("铣", "2024/05/11", "")}, "质检组");
    task(worker);
    task(worker);
    Caller ghost = member(app, "ghost", 3, "供应链");
    app.db().exec("delete from [user] where [username]=?", {std::string("ghost")});  // department id 0

    const struct {
        const char* route;
        size_t columns;
        const char* first;
    } cases[] = {
        {"exportTark", 31, "序号"},
        {"exportTark_ex", 29, "订单日期"},
        {"export_completed_Tark", 29, "订单日期"},
        {"export_not_completed_Tark", 29, "订单日期"},
        {"export_plan_collect", 30, "序号"},
    };
    for (const auto& k : cases) {
        Csv c = run(k.route, ghost);
        ASSERT_EQ(c.rows.size(), 1u) << k.route;
        EXPECT_EQ(c.rows[0].size(), k.columns) << k.route;
        EXPECT_EQ(c.rows[0][0], k.first) << k.route;
    }
    // The stays of tasks are no department's own: that export reads no user record.
    Csv history = run("export_transfer_history", ghost);
    ASSERT_EQ(history.rows.size(), 2u);
    EXPECT_EQ(history.rows[0].size(), 26u);
    EXPECT_EQ(history.rows[1][1], id(t));
}

TEST_F(TaskExport, ExportTarkRowsCellByCell) {
    const int64_t with_steps = task(worker);
    const int64_t without_steps = task(worker);
    {
        tasks::tark r = tasks::decode_tark(plan_state(app, with_steps).data);
        r.id = 999;  // the export shows the row's id, not the stored one
        r.task_id = "SAP-1";
        r.demand_date = "2024/06/01";
        r.rdm_id = "12345";
        r.conveyer = "赵六";
        r.promise_date = "2024/05/20";
        r.m_overdue = "3";
        r.group_name = "一组";
        r.dispath_num = "8";
        r.plan_dispath_date = "2024/05/01";
        r.plan_finished_date = "2024/05/05";  // yesterday, unfinished: shown overdue
        r.overdue = "否";
        r.plan_state = "加工中";
        r.feishu_link = "https://f/1,\"x\"";
        r.code_state = "已编程";
        r.produce_plan_data = std::vector<tasks::ProduceProcess>{
            full_step("车", "2.5", "张三", "4", "2024/05/01", "2024/05/03", "2024/05/04", 1, "0.5", "1"),
            full_step("铣", "3", "李四", "4", "2024/05/02", "2024/05/06", "", 0, "", "")};
        app.db().exec("update [plan] set [data]=? where [ID]=?", {tasks::encode_tark(r), with_steps});
    }

    Csv all = run("exportTark", worker);
    ASSERT_EQ(all.rows.size(), 4u);
    EXPECT_EQ(all.rows[0].size(), 31u);
    const Row task_cells = {id(with_steps),
                            "2024-05-06 09:15:00",
                            "生产",
                            "SAP-1",
                            "P100",
                            "轴承座",
                            "10",
                            "2024/06/01",
                            "12345",
                            "赵六",
                            "2024/05/20",
                            "3",
                            "一组",
                            "8",
                            "2024/05/01",
                            "2024/05/05",
                            "",
                            "是",
                            "加工中",
                            "https://f/1,\"x\"",
                            "已编程"};
    Row first = task_cells;
    for (const char* v : {"车", "2.5", "0.5", "1", "张三", "4", "2024/05/01", "2024/05/03", "2024/05/04", "1"})
        first.push_back(v);
    Row second = task_cells;
    for (const char* v : {"铣", "3", "", "", "李四", "4", "2024/05/02", "2024/05/06", "", "0"}) second.push_back(v);
    // Newest task first; a task without steps is one row of its own 21 values.
    ASSERT_EQ(all.rows[1].size(), 21u);
    EXPECT_EQ(all.rows[1][0], id(without_steps));
    EXPECT_EQ(all.rows[1][1], "2024-05-06 09:15:00");
    EXPECT_EQ(all.rows[1][5], "轴承座");
    EXPECT_EQ(all.rows[2], first);
    EXPECT_EQ(all.rows[3], second);

    // Finished steps only, and no task without steps.
    Csv finished = run("exportTark", worker, "\"plan_finished\":true");
    ASSERT_EQ(finished.rows.size(), 2u);
    EXPECT_EQ(finished.rows[1], first);
}

TEST_F(TaskExport, ExportTarkDateAndTextFilters) {
    const char* times[] = {"2024-04-30 23:59:59", "2024-05-03 00:00:00", "2024-05-10 23:59:59", "2024-06-01 08:00:00"};
    std::vector<int64_t> t;
    for (const char* when : times) {
        app.clock().set_wall(local_at(when));  // the wall clock only: the session stays online
        t.push_back(task(worker));
    }
    auto ids = [&](std::initializer_list<int> newest_first) {
        std::string out;
        for (int i : newest_first) out += (out.empty() ? "" : ",") + id(t[i]);
        return out;
    };
    set_col(t[0], "promise_date", "2024/06/01");
    set_col(t[1], "promise_date", "2024/06/30");
    set_col(t[2], "promise_date", "2024/07/01");
    set_col(t[3], "promise_date", "2024/05/31");
    set_col(t[0], "task_id", "SAP-77");
    set_col(t[1], "group_name", "待分解组");
    set_col(t[3], "p_id", "P200");
    set_col(t[3], "p_name", "端盖");
    set_col(t[3], "conveyer", "赵六");
    set_col(t[3], "rmd_id", "12345");
    set_col(t[3], "p_user", "张三,李四");
    set_col(t[3], "p_state", "加工中");

    const struct {
        std::string filters;
        std::string exported;
    } cases[] = {
        {"\"month\":\"24/05\"", ids({2, 1})},
        {"\"month\":\"24/05/03\"", ids({1})},
        {"\"month\":\"24/05/03-24/06\"", ids({3, 2, 1})},
        {"\"month\":\"-24/04\"", ids({0})},
        {"\"month\":\"2024/05\"", ""},
        {"\"promise_date\":\"24/6/1-24/6/30\"", ids({1, 0})},
        {"\"promise_date\":\"24/6/1\"", ids({0})},
        {"\"promise_date\":\"24/6\"", ids({3, 2, 1, 0})},
        {"\"month\":\"24/05\",\"promise_date\":\"24/6/1-24/6/30\"", ids({1})},
        {"\"task_id\":\"AP-7\"", ids({0})},
        {"\"id\":" + quoted(id(t[2])), ids({2})},
        // No meaning of its own here: the groups whose name holds the text.
        {"\"group_name\":\"待分解\"", ids({1})},
        {"\"pid\":\"P2\",\"pname\":\"端\",\"conveyer\":\"赵\",\"rdm_id\":\"234\",\"product_user\":\"李四\","
         "\"plan_state\":\"加工\"",
         ids({3})},
        {"\"pid\":\"P2\",\"pname\":\"轴\"", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(column(run("exportTark", worker, k.filters), 0), k.exported) << k.filters;
}

TEST_F(TaskExport, ExportTarkDepartmentAndDeletedFlags) {
    const int64_t here = task(worker);
    const int64_t left = task(worker);
    const int64_t left_deleted = task(worker);
    const int64_t deleted_here = task(worker);
    const int64_t supply = task(buyer);
    ASSERT_EQ(transfer(app, worker, {left, left_deleted}, "质检"), 0);
    set_deleted(left_deleted);
    set_deleted(deleted_here);

    const struct {
        const Caller* caller;
        std::string filters;
        std::string exported;
    } cases[] = {
        {&worker, "", id(here)},
        {&worker, "\"if_checked\":true", id(left)},
        {&worker, "\"if_del\":true", id(deleted_here)},
        {&worker, "\"if_checked\":true,\"if_del\":true", id(left_deleted)},
        {&buyer, "", id(supply)},
        {&buyer, "\"if_checked\":true", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(column(run("exportTark", *k.caller, k.filters), 0), k.exported) << k.caller->user << " " << k.filters;
}

TEST_F(TaskExport, StepExportsByFinishDate) {
    // In the quality-control group and moved on to quality control: still the department's.
    const int64_t qc = task(worker);
    set_steps(qc,
              {step("s1", "2024/05/30", "2024/05/31"), step("s2", "2024/05/30", "2024/06/01"),
               step("s3", "2024/05/20", ""), step("s4", "2024/06/10", "")},
              "质检组");
    ASSERT_EQ(transfer(app, worker, {qc}, "质检"), 0);
    const int64_t other_group = task(worker);
    set_steps(other_group, {step("s1", "2024/05/10", "2024/05/10"), step("s2", "2024/05/12", "")}, "一组");
    const int64_t elsewhere = task(buyer);  // never in production
    set_steps(elsewhere, {step("s1", "2024/05/10", "2024/05/10")}, "质检组");
    task(worker);  // no steps: no rows
    const int64_t deleted = task(worker);
    set_steps(deleted, {step("s1", "2024/05/15", "2024/05/15"), step("s2", "2024/05/15", "")}, "质检组");
    set_deleted(deleted);

    auto at = [](int64_t task_id, const char* s) { return id(task_id) + ":" + s; };
    const struct {
        const char* route;
        std::string filters;
        std::vector<std::string> exported;  // "task:step"
    } cases[] = {
        {"exportTark_ex", "", {at(other_group, "s1"), at(qc, "s1"), at(qc, "s2")}},
        {"exportTark_ex", "\"month\":\"24/5/1-24/5/31\"", {at(other_group, "s1"), at(qc, "s1")}},
        {"exportTark_ex", "\"month\":\"24/5\"", {at(other_group, "s1"), at(qc, "s1"), at(qc, "s2")}},
        {"exportTark_ex", "\"month\":\"24/6/1\"", {at(qc, "s2")}},
        {"exportTark_ex", "\"if_del\":true", {at(deleted, "s1")}},
        {"export_completed_Tark", "", {at(qc, "s1"), at(qc, "s2")}},
        {"export_completed_Tark", "\"month\":\"24/5/1-24/5/31\"", {at(qc, "s1")}},
        {"export_completed_Tark", "\"if_del\":true", {at(deleted, "s1")}},
        {"export_not_completed_Tark", "", {at(qc, "s3"), at(qc, "s4")}},
        // With a range: the unfinished steps planned to finish within it.
        {"export_not_completed_Tark", "\"month\":\"24/5/1-24/5/31\"", {at(qc, "s3")}},
        {"export_not_completed_Tark", "\"if_del\":true", {at(deleted, "s2")}},
    };
    for (const auto& k : cases) {
        Csv c = run(k.route, worker, k.filters);
        std::vector<std::string> got;
        for (size_t i = 1; i < c.rows.size(); ++i) {
            EXPECT_EQ(c.rows[i].size(), 29u) << k.route;
            got.push_back(c.rows[i][1] + ":" + c.rows[i][19]);
        }
        EXPECT_EQ(got, k.exported) << k.route << " " << k.filters;
    }

    // Creation time and id first; no material or Feishu column; nothing recomputed.
    tasks::tark r = tasks::decode_tark(plan_state(app, qc).data);
    r.plan_finished_date = "2024/05/01";
    r.overdue = "否";
    r.m_overdue = "7";
    r.feishu_link = "https://f/2";
    r.plan_state = "质检中";
    (*r.produce_plan_data)[0] =
        full_step("s1", "2", "王五", "3", "2024/05/28", "2024/05/30", "2024/05/31", 1, "0.5", "1");
    app.db().exec("update [plan] set [data]=? where [ID]=?", {tasks::encode_tark(r), qc});
    Csv c = run("export_completed_Tark", worker, "\"month\":\"24/5/31\"");
    ASSERT_EQ(c.rows.size(), 2u);
    EXPECT_EQ(c.rows[1], (Row{"2024-05-06 09:15:00",
                              id(qc),
                              "生产",
                              "",
                              "P100",
                              "轴承座",
                              "10",
                              "",
                              "",
                              "",
                              "",
                              "质检组",
                              "",
                              "",
                              "2024/05/01",
                              "",
                              "否",
                              "质检中",
                              "",
                              "s1",
                              "2",
                              "0.5",
                              "1",
                              "王五",
                              "3",
                              "2024/05/28",
                              "2024/05/30",
                              "2024/05/31",
                              "1"}));
}

TEST_F(TaskExport, PlanCollectKeepsProductsOfTwoOrMoreTasks) {
    const int64_t a = task(worker);
    set_steps(a, {step("s1", "", ""), step("s2", "", "")}, "一组");
    const int64_t b = task(worker);  // no steps
    const int64_t single = task(worker, "P200");
    set_steps(single, {step("s1", "", "")});
    const int64_t moved = task(worker, "P200");  // elsewhere now: not counted
    ASSERT_EQ(transfer(app, worker, {moved}, "质检"), 0);
    const int64_t deleted = task(worker, "P200");  // deleted: not counted
    set_deleted(deleted);
    task(buyer, "P200");  // another department's

    Csv c = run("export_plan_collect", worker);
    ASSERT_GE(c.rows.size(), 1u);
    EXPECT_EQ(c.rows[0].size(), 30u);
    EXPECT_EQ(c.rows[0][11], "生产班组");  // no material column
    std::vector<std::string> got;
    for (size_t i = 1; i < c.rows.size(); ++i)
        got.push_back(c.rows[i][0] + ":" + std::to_string(c.rows[i].size()) + ":" + c.rows[i][4] + ":" +
                      (c.rows[i].size() > 20 ? c.rows[i][20] : "") + ":" + c.rows[i][11]);
    std::sort(got.begin(), got.end());  // rows of one product come in the database's order
    std::vector<std::string> want = {id(a) + ":30:P100:s1:一组", id(a) + ":30:P100:s2:一组", id(b) + ":20:P100::"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// The product of a task is the one inside its stored record; the `p_id` column may say otherwise.
TEST_F(TaskExport, PlanCollectCountsTheRecordsProducts) {
    const int64_t a = task(worker, "P100");
    const int64_t b = task(worker, "P200");
    set_col(b, "p_id", "P100");  // the column says P100, the record P200
    const int64_t c = task(worker, "P200");
    add_product(app, "P300", "轴");
    const int64_t d = task(worker, "P300");
    set_col(d, "p_id", "P100");

    Csv out = run("export_plan_collect", worker);
    std::vector<std::string> got;
    for (size_t i = 1; i < out.rows.size(); ++i) got.push_back(out.rows[i][0] + ":" + out.rows[i][4]);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {id(b) + ":P200", id(c) + ":P200"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "P100 has three rows by the column but one task by the record: " << id(a);
}

TEST_F(TaskExport, TransferHistoryShowsTheStampedStays) {
    const int64_t in_supply = task(buyer);
    const int64_t to_production = task(buyer);
    task(worker);  // started in production and still there: never exported
    const int64_t to_qc = task(worker);
    const int64_t to_tech_deleted = task(worker);
    const int64_t back_to_supply = task(worker);  // passed through production, in supply chain now
    app.clock().set_wall(local_at("2024-05-06 12:15:00"));
    ASSERT_EQ(transfer(app, worker, {back_to_supply}, "供应链"), 0);
    ASSERT_EQ(transfer(app, buyer, {to_production}, "生产"), 0);
    ASSERT_EQ(transfer(app, worker, {to_qc}, "质检"), 0);
    ASSERT_EQ(transfer(app, worker, {to_tech_deleted}, "技术"), 0);
    set_deleted(to_tech_deleted);
    ASSERT_EQ(history_sentences(app, to_production), (std::vector<std::string>{"任务建立", "任务从供应链转到生产"}));

    Csv c = run("export_transfer_history", worker, "\"month\":\"24/05\"");
    // Now in supply chain, then in production from elsewhere, then passed through production.
    EXPECT_EQ(column(c, 1), id(back_to_supply) + "," + id(in_supply) + "," + id(to_production) + "," +
                                id(to_tech_deleted) + "," + id(to_qc));
    ASSERT_EQ(c.rows.size(), 6u);
    const std::string created = "2024-05-06 09:15:00", moved = "2024-05-06 12:15:00";
    auto row = [&](int64_t task_id, const std::string& dept, std::vector<std::string> clock) {
        Row r{created, id(task_id), dept, "", "P100", "轴承座", "10", plan_state(app, task_id).p_state};
        r.insert(r.end(), clock.begin(), clock.end());
        return r;
    };
    // Clock cells, entry, exit and hours of: production, supply chain, R&D, delivery, vacuum flask,
    // technology.
    EXPECT_EQ(c.rows[3], row(to_production, "供应链",
                             {moved, "", "", created, moved, "3小时", "", "", "", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(c.rows[4], row(to_tech_deleted, "生产",
                             {created, moved, "3小时", "", "", "", "", "", "", "", "", "", "", "", "", moved, "", ""}));
    EXPECT_EQ(c.rows[5], row(to_qc, "生产",
                             {created, moved, "3小时", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}));

    EXPECT_EQ(column(run("export_transfer_history", worker, "\"month\":\"24/04\""), 1), "");
    EXPECT_EQ(column(run("export_transfer_history", worker), 1), column(c, 1));
}

TEST_F(TaskExport, FailedReadLeavesTheMarkAlone) {
    task(buyer);
    // The first of the three reads writes its row before the second fails.
    app.db().exec("alter table [plan] rename column [start_department_id] to [start_gone]");
    EXPECT_EQ(run("export_transfer_history", worker).raw, kBom);
    EXPECT_NE(app.log_text().find("export_transfer_history Query err:"), std::string::npos);

    app.db().exec("alter table [plan] rename to [plan_gone]");
    for (const char* route : kAllExports) EXPECT_EQ(run(route, worker).raw, kBom) << route;
    const std::string log = app.log_text();
    for (const char* route : kAllExports)
        EXPECT_NE(log.find(std::string(route) + " Query err:"), std::string::npos) << route;

    // No file can be made: no reply body at all.
    std::filesystem::remove_all(app.dir() + "/file");
    for (const char* route : kAllExports)
        EXPECT_EQ(app.post(std::string("/ptark/") + route, worker.body()).body, "") << route;
}
