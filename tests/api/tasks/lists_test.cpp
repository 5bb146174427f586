// The task list and the pre-plan list over HTTP: which tasks each department sees with which
// display flags, the filters, paging and totals, the record as lists show it (dates, overdue
// marks on the test clock, colours, program files from the cache), and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_data/basic_data_state.h"
#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// Each test gets a fresh app. Its wall clock is set to 2024-05-06 09:15:00 in the Shanghai zone,
// and it has one production member "worker" (department id 1) and two products, P100 and P200.
struct TaskList : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller worker;

    TaskList() {
        // The clock is set before any task is added. Tasks created without moving it therefore
        // carry this moment, which RecordsAsListed reads back as 24/05/06 and 09:15:00.
        app.clock().set_wall(local_at("2024-05-06 09:15:00"));
        worker = member(app, "worker", 1, "生产");
        add_product(app, "P100", "轴承座");
        add_product(app, "P200", "端盖");
    }

    // Filters are raw JSON members appended after a comma, with no braces. For example,
    // list(worker, "\"if_del\":true") asks for page 1 of 50 and adds if_del. The reply body is
    // parsed with J.
    JV list(const Caller& c, const std::string& filters = "", int64_t index = 1, int64_t count = 50) {
        std::string rest = "\"index\":" + std::to_string(index) + ",\"count\":" + std::to_string(count);
        if (!filters.empty()) rest += "," + filters;
        return J(app.post("/ptark/gettark", c.body(rest)).body);
    }
    // "id" of every listed task, in list order, joined with ",".
    static std::string ids(const JV& reply) {
        std::string out;
        for (size_t i = 0; i < reply["data"].size(); ++i)
            out += (i ? "," : "") + std::to_string(reply["data"][i]["id"].num());
        return out;
    }
    // Adds a P100 task of ten pieces for the caller and answers its id. Any extra text is spliced
    // in before the closing brace, so it must start with a comma.
    int64_t task(const Caller& c, const std::string& extra = "") {
        return add_task(app, c, "{\"product_id\":\"P100\",\"total_num\":\"10\"" + extra + "}");
    }
    // Writes the stored [data] text straight into the plan row, past the API. This gives the list
    // hand-made records, including one that is not JSON at all.
    void set_record(int64_t id, const std::string& data) {
        app.db().exec("update [plan] set [data]=? where [ID]=?", {data, id});
    }
};

}  // namespace

// Six tasks cover where a task was created, where it is now, finished and soft-deleted. Each case
// lists the ids a caller sees, with the three display flags the list sets for that caller.
TEST_F(TaskList, EachDepartmentSeesItsTasksWithItsFlags) {
    Caller buyer = member(app, "buyer", 3, "供应链");
    Caller qc = member(app, "qc", 2, "质检");
    Caller prod_admin = admin(app);
    add_user_row(
        app,
        UserRow{.username = "qcboss", .role_name = "管理员", .role_id = 1, .department = "质检", .department_id = 2});
    Caller qc_admin = login(app, "qcboss");
    Caller inspector = member(app, "inspector", 9, "质量检验");

    const int64_t a = task(buyer);   // stays in supply chain
    const int64_t b = task(buyer);   // supply chain -> production
    const int64_t c = task(worker);  // stays in production
    const int64_t d = task(worker);  // production -> quality control
    const int64_t e = task(worker);  // production -> stock
    const int64_t f = task(worker);  // production, soft-deleted
    // Each move must answer 0 before anything is listed, or the cases below would describe the
    // wrong state.
    ASSERT_EQ(transfer(app, buyer, {b}, "生产"), 0);
    ASSERT_EQ(transfer(app, worker, {d}, "质检"), 0);
    ASSERT_EQ(J(app.post("/ptark/task_finished", worker.body("\"id\":[" + std::to_string(e) + "]")).body)["r"].num(),
              0);
    // The soft delete goes through the database directly. It is therefore seen only through the
    // if_del filter, not through a deleting request.
    app.db().exec("update [plan] set [del_flag]=1 where [ID]=?", {f});

    auto id = [](int64_t n) { return std::to_string(n); };
    // Lists are newest first, so c precedes b. In production the worker may delete only c, which
    // was created there, while the production administrator may delete b as well. A filter that
    // lists tasks which have passed through clears update and delete on d.
    const struct {
        const char* who;
        const Caller* caller;
        std::string filters;
        std::string listed;  // "id:del/update/del_his" in list order
    } cases[] = {
        {"production, now here", &worker, "", id(c) + ":1/1/0," + id(b) + ":0/1/0"},
        {"production, passed through", &worker, "\"if_checked\":true", id(e) + ":0/1/0," + id(d) + ":0/0/0"},
        {"production, deleted", &worker, "\"if_del\":true", id(f) + ":0/0/1"},
        {"production administrator", &prod_admin, "", id(c) + ":1/1/0," + id(b) + ":1/1/0"},
        {"supply chain, now here", &buyer, "", id(a) + ":1/1/0"},
        {"supply chain, passed through", &buyer, "\"if_checked\":true", id(b) + ":0/0/0"},
        {"quality control", &qc, "", id(d) + ":0/1/0"},
        {"administrator of quality control", &qc_admin, "", id(d) + ":0/1/0"},
        {"quality inspection holds no tasks", &inspector, "", ""},
    };
    // All cases run against the same six tasks, so a flag that changes for one caller must not
    // leak into another caller's expectation.
    for (const auto& k : cases) {
        JV r = list(*k.caller, k.filters);
        std::string listed;
        for (size_t i = 0; i < r["data"].size(); ++i) {
            JV t = r["data"][i];
            // A flag counts as set only when its JSON text is exactly "true". A false or absent
            // flag gives "0".
            auto bit = [&](const char* flag) { return t[flag].text() == "true" ? "1" : "0"; };
            listed += (i ? "," : "") + std::to_string(t["id"].num()) + ":" + bit("if_show_del") + "/" +
                      bit("if_show_update") + "/" + bit("if_show_del_his");
        }
        EXPECT_EQ(listed, k.listed) << k.who;
        // A page of 50 holds every task here, so the total equals the rows listed, and pagecnt
        // stays 0 in every case.
        EXPECT_EQ(r["total"].num(), static_cast<int64_t>(r["data"].size())) << k.who;
        EXPECT_EQ(r["pagecnt"].num(), 0) << k.who;
        // An empty list comes back with data null, not an empty array.
        if (k.listed.empty()) {
            EXPECT_TRUE(r["data"].is_null()) << k.who;
        }
    }
}

// Five tasks are created at the given wall times, and columns are then set directly. Each case
// checks which tasks one filter keeps.
TEST_F(TaskList, Filters) {
    // Creation times around the month and range edges.
    const char* times[] = {"2024-04-30 23:59:59", "2024-05-03 00:00:00", "2024-05-10 23:59:59", "2024-05-11 00:00:00",
                           "2024-06-01 08:00:00"};
    std::vector<int64_t> t;
    for (const char* when : times) {
        app.clock().set_wall(local_at(when));  // the wall clock only: the session stays online
        t.push_back(task(worker));
    }
    // Takes indices into t and lists their ids in reverse, matching the list's newest-first order.
    // For example, ids_of({1,2,3}) gives t[3],t[2],t[1].
    auto ids_of = [&](std::initializer_list<int> n) {
        std::string out;
        for (auto it = std::rbegin(n); it != std::rend(n); ++it)
            out += (out.empty() ? "" : ",") + std::to_string(t[*it]);
        return out;
    };
    // Columns that creation leaves to later writers are set here as those writers would.
    auto set = [&](int i, const char* col, const std::string& v) {
        // The column name is pasted into the SQL; only the fixed names below are passed.
        app.db().exec(std::string("update [plan] set [") + col + "]=? where [ID]=?", {v, t[i]});
    };
    set(0, "task_id", "SAP-77");
    set(1, "task_id", "X-1");
    set(1, "group_name", "一组");
    set(2, "group_name", "待分解组");
    set(3, "p_state", "加工中");
    set(0, "promise_date", "2024/05/01");
    set(1, "promise_date", "2024/05/31");
    set(2, "promise_date", "2024/06/01");
    set(3, "conveyer", "赵六");
    set(4, "rmd_id", "12345");
    set(4, "p_user", "张三,李四");
    set(4, "p_id", "P200");
    set(4, "p_name", "端盖");

    // For bt, "24/05" keeps May 3, May 10 and May 11 but drops April 30 23:59:59 and June 1. A
    // range such as "24/05/03-24/05/10" includes its whole last day, and an open end reaches to
    // either side. A four-digit year matches nothing. An unreadable bt lists all five even with et
    // given. A promise_date range accepts single-digit months and days, while a lone month does
    // not narrow at all.
    const struct {
        std::string filters;
        std::string listed;
    } cases[] = {
        {"\"bt\":\"24/05\"", ids_of({1, 2, 3})},
        {"\"bt\":\"24/05/03-24/05/10\"", ids_of({1, 2})},
        {"\"bt\":\"24/05/11\"", ids_of({3})},
        {"\"bt\":\"24/05-\"", ids_of({1, 2, 3, 4})},
        {"\"bt\":\"-24/05\"", ids_of({0, 1, 2, 3})},
        {"\"bt\":\"2024/05\"", ""},
        {"\"bt\":\"soon\",\"et\":\"24/01\"", ids_of({0, 1, 2, 3, 4})},
        {"\"promise_date\":\"24/5/1-24/5/31\"", ids_of({0, 1})},
        {"\"promise_date\":\"24/6/1\"", ids_of({2})},
        {"\"promise_date\":\"24/5\"", ids_of({0, 1, 2, 3, 4})},
        {"\"sap_id\":\"AP-7\"", ids_of({0})},
        {"\"id\":" + quoted(std::to_string(t[3])), ids_of({3})},
        {"\"pid\":\"P2\",\"pname\":\"端\"", ids_of({4})},
        {"\"pid\":\"P2\",\"pname\":\"轴\"", ""},
        {"\"conveyer\":\"赵\"", ids_of({3})},
        {"\"rdm_id\":\"234\"", ids_of({4})},
        {"\"product_user\":\"李四\"", ids_of({4})},
        {"\"plan_state\":\"加工\"", ids_of({3})},
        // Tasks no group has taken yet, not the groups whose name holds the text.
        {"\"group_name\":\"待分解\"", ids_of({0, 3, 4})},
        {"\"group_name\":\"一\"", ids_of({1})},
    };
    // The text filters match parts of the stored values, so "AP-7" finds "SAP-77" and "李四" finds
    // "张三,李四". When pid and pname are both given, both must match. The id filter is sent as a
    // quoted string.
    for (const auto& k : cases) {
        JV r = list(worker, k.filters);
        EXPECT_EQ(ids(r), k.listed) << k.filters;
        EXPECT_EQ(r["total"].num(), static_cast<int64_t>(r["data"].size())) << k.filters;
    }
}

// Seven tasks, listed with a 1-based page index and a page size. The total stays 7 on every page,
// including empty ones.
TEST_F(TaskList, PagesAndTotals) {
    std::vector<int64_t> t;
    for (int i = 0; i < 7; ++i) t.push_back(task(worker));
    // Unlike ids_of in Filters, this keeps the order given, so callers write the indices newest
    // first.
    auto newest = [&](std::initializer_list<int> n) {
        std::string out;
        for (int i : n) out += (out.empty() ? "" : ",") + std::to_string(t[i]);
        return out;
    };
    // With three per page, page 3 holds only the oldest task and page 4 is empty. A page size of 0
    // lists nothing. Index 0 makes the skipped count (0-1)*3 = -3, so the page read fails, yet the
    // total is still answered.
    const struct {
        int64_t index, count;
        std::string listed;
    } cases[] = {
        {1, 3, newest({6, 5, 4})},
        {2, 3, newest({3, 2, 1})},
        {3, 3, newest({0})},
        {4, 3, ""},
        {1, 0, ""},
        {0, 3, ""},  // a negative number of excluded ids: the page read fails
    };
    for (const auto& k : cases) {
        JV r = list(worker, "", k.index, k.count);
        EXPECT_EQ(ids(r), k.listed) << k.index << "/" << k.count;
        EXPECT_EQ(r["total"].num(), 7) << k.index << "/" << k.count;
        if (k.listed.empty()) {
            EXPECT_TRUE(r["data"].is_null()) << k.index << "/" << k.count;
        }
    }
    // The log must hold a query-count line, the failed page read from index 0, and the
    // end-of-request timing.
    const std::string log = app.log_text();
    EXPECT_NE(log.find("query_cnt: 6"), std::string::npos);
    EXPECT_NE(log.find("getTark Query err:"), std::string::npos);
    EXPECT_NE(log.find("getTark recv req end, use time:"), std::string::npos);
}

// Seven tasks are created at 09:15, and five of them get hand-made records. The list is then
// checked for how it reshapes them, and one record is checked again a day later.
TEST_F(TaskList, RecordsAsListed) {
    const int64_t plain = task(worker);
    const int64_t due_today = task(worker);
    const int64_t late = task(worker);
    const int64_t on_time = task(worker);
    const int64_t unplanned = task(worker);
    const int64_t milled = add_task(app, worker, R"({"product_id":"P200","total_num":"1"})");
    const int64_t broken = task(worker);

    // The record's own id, CreateTime, time, if_show_del_his and f_c are not shown. Creation date
    // and time come from the row, the flag reads false, and f_c comes from the file cache. Stored
    // yyyy/mm/dd dates are shown as yy/mm/dd.
    set_record(plain, R"({"id":999,"CreateTime":"stored","time":"stored","product_id":"P100",)"
                      R"("plan_dispath_date":"2024/04/01","plan_finished_date":"2024/04/30",)"
                      R"("plan_actual_finished_date":"2024/04/29","promise_date":"2024/04/02",)"
                      R"("promised_date":"2024/04/03","demand_date":"2024/06/30","overdue":"否",)"
                      R"("feishu_link":"https://example.invalid/x","rdm_id":"10000","if_show_del_his":true,)"
                      R"("f_c":[{"f_name":"stale","filing_t":""}],"produce_plan_data":[]})");
    // This record has rdm_id 9999 and no feishu_link, so both colours turn grey. The plain record,
    // with 10000 and a link, is blue.
    set_record(due_today, R"({"product_id":"P100","plan_finished_date":"2024/05/06","overdue":"否","rdm_id":"9999"})");
    set_record(late, R"({"product_id":"P100","plan_finished_date":"2024/05/01",)"
                     R"("plan_actual_finished_date":"2024/05/02","overdue":"否"})");
    set_record(on_time, R"({"product_id":"P100","plan_finished_date":"2024/05/02",)"
                        R"("plan_actual_finished_date":"2024/05/02","overdue":"as stored"})");
    set_record(unplanned, R"({"product_id":"P100","plan_actual_finished_date":"2024/05/02","overdue":"否"})");
    set_record(broken, "not a record");

    // Builds a cache entry from the process file, its filing time, the project file and its filing
    // time.
    auto files = [](std::string process, std::string filed, std::string project, std::string project_filed) {
        basic_data::plan_file f;
        f.Plan_process_file = std::move(process);
        f.Filing_time = std::move(filed);
        f.Project_file = std::move(project);
        f.P_filing_time = std::move(project_filed);
        return f;
    };
    // Keys join the product id with 车 for f_c or 铣 for f_x. A file with an empty name is left out,
    // together with its time. So P100车 gives one entry, P200铣 gives only end.prj, and a product
    // with no 车 key gets [].
    basic_data::FileCache& cache = app.app().context().basic->file_cache;
    cache.store("P100车", files("p100.nc", "2024-05-01 10:00:00", "", "x"));
    cache.store("P100铣", files("m.nc", "2024-05-02 10:00:00", "m.prj", "2024-05-03 10:00:00"));
    cache.store("P200铣", files("", "y", "end.prj", "2024-05-04 10:00:00"));

    // Answers the listed entry with that id, so the checks below do not depend on list order.
    auto find = [](const JV& r, int64_t id) {
        for (size_t i = 0; i < r["data"].size(); ++i)
            if (r["data"][i]["id"].num() == id) return r["data"][i];
        return r["data"][r["data"].size()];
    };
    // The total of 7 includes the row whose text is not a record.
    JV r = list(worker);
    ASSERT_EQ(r["total"].num(), 7);

    JV p = find(r, plain);
    EXPECT_EQ(p["CreateTime"].str(), "24/05/06");
    EXPECT_EQ(p["time"].str(), "09:15:00");
    EXPECT_EQ(p["plan_dispath_date"].str(), "24/04/01");
    EXPECT_EQ(p["plan_finished_date"].str(), "24/04/30");
    EXPECT_EQ(p["plan_actual_finished_date"].str(), "24/04/29");
    EXPECT_EQ(p["promise_date"].str(), "24/04/02");
    EXPECT_EQ(p["promised_date"].str(), "24/04/03");
    EXPECT_EQ(p["demand_date"].str(), "24/06/30");
    EXPECT_EQ(p["overdue"].str(), "否");
    EXPECT_EQ(p["flink_color"].str(), "color: #409EFF;");
    EXPECT_EQ(p["redmine_color"].str(), "color: #409EFF;");
    EXPECT_EQ(p["if_show_del_his"].text(), "false");
    EXPECT_EQ(p["produce_plan_data"].text(), "[]");
    EXPECT_EQ(p["DeliveryDetailInfo"].text(), "null");
    EXPECT_EQ(p["f_c"].text(), R"([{"f_name":"p100.nc","filing_t":"2024-05-01 10:00:00"}])");
    EXPECT_EQ(p["f_x"].text(), R"([{"f_name":"m.nc","filing_t":"2024-05-02 10:00:00"},)"
                               R"({"f_name":"m.prj","filing_t":"2024-05-03 10:00:00"}])");

    JV m = find(r, milled);
    EXPECT_EQ(m["f_c"].text(), "[]");
    EXPECT_EQ(m["f_x"].text(), R"([{"f_name":"end.prj","filing_t":"2024-05-04 10:00:00"}])");

    JV d = find(r, due_today);
    EXPECT_EQ(d["overdue"].str(), "否");  // the planned day has begun, but the list compares days
    EXPECT_EQ(d["redmine_color"].str(), "color: #C0C4CC;");
    EXPECT_EQ(d["flink_color"].str(), "color: #C0C4CC;");
    // A task finished on 2024/05/02, a day after its planned date, is marked 是. Finishing on the
    // planned day keeps the stored mark as it is. With no planned date, the task stays 否.
    EXPECT_EQ(find(r, late)["overdue"].str(), "是");
    EXPECT_EQ(find(r, on_time)["overdue"].str(), "as stored");
    EXPECT_EQ(find(r, unplanned)["overdue"].str(), "否");

    // A stored text that is no record still lists its row, with the row's own values.
    JV b = find(r, broken);
    EXPECT_EQ(b["CreateTime"].str(), "24/05/06");
    EXPECT_EQ(b["product_id"].str(), "");
    EXPECT_EQ(b["f_c"].text(), "[]");

    // The worker logs in again before listing. On 2024-05-07 the planned day 2024/05/06 has passed
    // without an actual finish, so the same task turns 是.
    app.clock().advance(std::chrono::hours(24));
    worker = login(app, "worker");
    EXPECT_EQ(find(list(worker), due_today)["overdue"].str(), "是");
}

// Every refusal answers the same empty body, with data null and total 0, so a client cannot tell
// the causes apart from the reply.
TEST_F(TaskList, Refusals) {
    task(worker);
    const std::string empty = R"({"data":null,"total":0,"pagecnt":0})";
    // A wrong credential is refused, and the log records that the user is not online.
    EXPECT_EQ(app.post("/ptark/gettark", Caller{"worker", "wrong"}.body("\"index\":1,\"count\":10")).body, empty);
    // A body that is not JSON is refused in the same way.
    EXPECT_EQ(app.post("/ptark/gettark", "{{").body, empty);
    EXPECT_NE(app.log_text().find("用户worker不在线"), std::string::npos);

    // The session stays, the user record cannot be read any more.
    app.db().exec("drop table [user]");
    // The session is still valid, but reading the user row fails, which is logged under
    // getUserInfo.
    EXPECT_EQ(app.post("/ptark/gettark", worker.body("\"index\":1,\"count\":10")).body, empty);
    EXPECT_NE(app.log_text().find("getTark getUserInfo err:"), std::string::npos);
}

// Five pre-plans are imported; only PRE-5 carries rdm_id 10000, the rest carry 12. Pages, filters
// and the listed record shape are then checked, with task rows present to show they stay out of
// these pages.
TEST_F(TaskList, PrePlans) {
    auto pre_row = [](const char* task_id, const char* rdm) {
        return std::string("{\"product_id\":\"P100\",\"task_id\":\"") + task_id +
               "\",\"total_num\":\"5\",\"demand_date\":\"2030/01/01\",\"rdm_id\":\"" + rdm +
               "\",\"conveyer\":\"赵六\",\"is_img\":\"是\",\"is_materials\":\"否\",\"is_frist_process\":\"是\","
               "\"is_new_gauge\":\"否\",\"group_name\":\"一组\"}";
    };
    std::string rows = "[";
    for (int i = 1; i <= 5; ++i)
        rows += (i > 1 ? "," : "") + pre_row(("PRE-" + std::to_string(i)).c_str(), i == 5 ? "10000" : "12");
    rows += "]";
    ASSERT_EQ(app.post("/ptark/importPreTark", worker.body("\"data\":" + rows)).body, R"({"r":0,"err_text":""})");
    // Task rows do not disturb the pre-plan pages.
    for (int i = 0; i < 4; ++i) task(worker);
    // PRE-2 and PRE-4 get a promise date, and PRE-3 is soft-deleted. The default list shows the
    // four live pre-plans newest first, and the if_checked list shows only those without a promise
    // date.
    app.db().exec("update [pre_plan] set [promise_date]='2030/02/01' where [task_id] in ('PRE-2','PRE-4')");
    app.db().exec("update [pre_plan] set [del_flag]=1 where [task_id]='PRE-3'");

    auto pre = [&](const std::string& rest) { return J(app.post("/ptark/getPretark", worker.body(rest)).body); };
    auto task_ids = [](const JV& r) {
        std::string out;
        for (size_t i = 0; i < r["data"].size(); ++i) out += (i ? "," : "") + r["data"][i]["task_id"].str();
        return out;
    };

    JV first = pre("\"index\":1,\"count\":2");
    EXPECT_EQ(task_ids(first), "PRE-5,PRE-4");
    EXPECT_EQ(first["total"].num(), 4);
    EXPECT_EQ(task_ids(pre("\"index\":2,\"count\":2")), "PRE-2,PRE-1");
    EXPECT_EQ(task_ids(pre("\"index\":1,\"count\":9,\"if_checked\":true")), "PRE-5,PRE-1");
    EXPECT_EQ(task_ids(pre("\"index\":1,\"count\":9,\"if_del\":true")), "PRE-3");
    // "E-4" matches part of "PRE-4", while the group_name filter does not narrow pre-plans.
    EXPECT_EQ(task_ids(pre("\"index\":1,\"count\":9,\"sap_id\":\"E-4\",\"group_name\":\"nothing\"")), "PRE-4");
    // bt selects by creation day. Every pre-plan was made on 24/05/06, so the next day answers the
    // empty body.
    EXPECT_EQ(task_ids(pre("\"index\":1,\"count\":9,\"bt\":\"24/05/06\"")), "PRE-5,PRE-4,PRE-2,PRE-1");
    EXPECT_EQ(app.post("/ptark/getPretark", worker.body("\"index\":1,\"count\":9,\"bt\":\"24/05/07\"")).body,
              R"({"data":null,"total":0,"pagecnt":0})");

    // The entry has exactly these keys, in this order. CreateTime is shown whole and time is
    // empty. The imported demand date is not shown, p_state is fixed text, and f_c is null.
    JV p = first["data"][size_t{0}];
    EXPECT_EQ(p.keys(),
              "id,CreateTime,time,department_name,task_id,product_id,product_name,p_state,group_name,total_num,"
              "demand_date,rdm_id,conveyer,remarks,is_frist_process,is_img,is_materials,is_new_gauge,promise_date,"
              "flink_color,redmine_color,plan_fin_state,f_c,f_x,flag1");
    EXPECT_EQ(p["CreateTime"].str(), "2024-05-06 09:15:00");
    EXPECT_EQ(p["time"].str(), "");
    EXPECT_EQ(p["department_name"].str(), "生产");
    EXPECT_EQ(p["product_name"].str(), "轴承座");
    EXPECT_EQ(p["p_state"].str(), "待生产部回复加工周期");
    EXPECT_EQ(p["rdm_id"].str(), "10000");
    EXPECT_EQ(p["redmine_color"].str(), "color: #409EFF;");
    EXPECT_EQ(p["flink_color"].str(), "");
    EXPECT_EQ(p["demand_date"].str(), "");
    EXPECT_EQ(p["total_num"].str(), "5");
    EXPECT_EQ(p["is_img"].str(), "是");
    EXPECT_TRUE(p["f_c"].is_null());
    // Unlike the task list, the pre-plan list shows the stored promise date unchanged. With rdm_id
    // 12, the colour is grey.
    EXPECT_EQ(first["data"][1]["promise_date"].str(), "2030/02/01");  // shown whole
    EXPECT_EQ(first["data"][1]["redmine_color"].str(), "color: #C0C4CC;");

    EXPECT_EQ(app.post("/ptark/getPretark", Caller{"worker", "x"}.body("\"index\":1,\"count\":2")).body,
              R"({"data":null,"total":0,"pagecnt":0})");
}
