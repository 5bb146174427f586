// The other departments' task edits over HTTP: each writes only its own fields and mirror columns,
// the derived material mark and delivered total, the refusals, and the pre-plan correction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// Every field an edit may touch, set to a value that names the request.
const char* kEverything =
    R"("priority":"急","task_id":"T-NEW","product_id":"P200","product_name":"client","total_num":"20",)"
    R"("demand_date":"2024/08/01","rdm_id":"999","conveyer":"钱七","Material_p":"料","Material_inventory":"库存",)"
    R"("promise_date":"2024/05/01","promised_date":"2024/05/02","buyer":"孙八","notes":"req notes",)"
    R"("plan_state":"已交付","DeliveryDetailInfo":[{"id":1,"delivery_user":"周九","num_ok":"3"}],"num_ok":"55",)"
    R"("group_name":"req group","code_state":"req code","feishu_link":"req link")";

// Record keys and the mirror columns compared in the tests.
const char* kKeys[] = {
    "priority",         "task_id",     "product_id", "product_name",       "total_num",    "demand_date",
    "rdm_id",           "conveyer",    "Material_p", "Material_inventory", "promise_date", "promised_date",
    "Material_overdue", "buyer",       "notes",      "plan_state",         "num_ok",       "group_name",
    "code_state",       "feishu_link", "overdue",    "plan_fin_state",     "d1_bt"};
const char* kColumns[] = {"stay_department_id", "p_id",      "p_name",  "task_id",
                          "conveyer",           "rmd_id",    "p_state", "p_user",
                          "promise_date",       "group_name"};

struct TaskEdit : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller prod;
    static constexpr const char* kNow = "2024-05-06 09:15:00";

    TaskEdit() {
        app.clock().set_wall(local_at(kNow));
        prod = member(app, "worker", 1, "生产");
        for (auto [id, name] : {std::pair{"P100", "轴承座"}, std::pair{"P200", "法兰"}})
            app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)",
                          {std::string(id), std::string(name), std::string("")});
    }

    // A task of P100 that has been through a production edit, so every mirror column is set.
    int64_t create() {
        auto r =
            J(app.post("/ptark/addtark",
                       prod.body(R"("data":{"product_id":"P100","task_id":"T-1","total_num":"10","conveyer":"赵六",)"
                                 R"("rdm_id":"12345","promise_date":"2024/04/01","notes":"old notes"})"))
                  .body);
        EXPECT_EQ(r["r"].num(), 0);
        auto rows = app.db().query("select max([ID]) from [plan]");
        rows.next();
        const int64_t id = rows.i64(0);
        auto u = J(post("/ptark/updatetark_1",
                        task(id, R"("plan_state":"生产中","feishu_link":"l","notes":"old notes","produce_plan_data":)"
                                 R"([{"plan_dispath_date":"2024/05/01","p_plan_finished_t":"2024/05/02",)"
                                 R"("p_actual_finished_t":"2024/05/03","produce_user":"张三"}])"))
                       .body);
        EXPECT_EQ(u["r"].num(), 0);
        return id;
    }

    static std::string task(int64_t id, const std::string& fields) {
        return "{\"id\":" + std::to_string(id) + R"(,"product_id":"P100",)" + fields + "}";
    }
    HttpReply post(const std::string& route, const std::string& data, const Caller* c = nullptr) {
        return app.post(route, (c ? *c : prod).body("\"data\":" + data));
    }

    // "key=value" of the record's compared keys and of the mirror columns.
    std::map<std::string, std::string> snapshot(int64_t id) {
        std::map<std::string, std::string> out;
        auto rows = app.db().query(
            "select [data],[stay_department_id],[p_id],[p_name],[task_id],[conveyer],[rmd_id],[p_state],[p_user],"
            "[promise_date],[group_name],[del_flag],[scan_flag] from [plan] where [ID]=?",
            {id});
        if (!rows.next()) return out;
        auto rec = J(rows.text(0));
        for (const char* k : kKeys) out[k] = rec[k].str();
        out["DeliveryDetailInfo"] = rec["DeliveryDetailInfo"].text();
        out["produce_plan_data"] = rec["produce_plan_data"].text();
        for (int i = 0; i < 10; ++i) out[std::string("col:") + kColumns[i]] = rows.text(i + 1);
        out["col:del_flag"] = rows.text(11);
        out["col:scan_flag"] = rows.text(12);
        return out;
    }
};

}  // namespace

TEST_F(TaskEdit, EachEditWritesOnlyItsFields) {
    struct Case {
        const char* route;
        std::map<std::string, std::string> changed;
    };
    const Case cases[] = {
        {"/ptark/updatetark_3",
         {{"Material_p", "料"},
          {"Material_inventory", "库存"},
          {"promise_date", "2024/05/01"},
          {"promised_date", "2024/05/02"},
          {"Material_overdue", "是"},
          {"buyer", "孙八"},
          {"col:promise_date", "2024/05/01"}}},
        {"/ptark/updatetark_3_ex",
         {{"priority", "急"},
          {"task_id", "T-NEW"},
          {"product_id", "P200"},
          {"product_name", "法兰"},
          {"total_num", "20"},
          {"demand_date", "2024/08/01"},
          {"rdm_id", "999"},
          {"conveyer", "钱七"},
          {"Material_p", "料"},
          {"Material_inventory", "库存"},
          {"promise_date", "2024/05/01"},
          {"promised_date", "2024/05/02"},
          {"Material_overdue", "是"},
          {"buyer", "孙八"},
          {"col:p_id", "P200"},
          {"col:p_name", "法兰"},
          {"col:task_id", "T-NEW"},
          {"col:conveyer", "钱七"},
          {"col:rmd_id", "999"},
          {"col:promise_date", "2024/05/01"}}},
        {"/ptark/updatetark_5",
         {{"task_id", "T-NEW"},
          {"product_id", "P200"},
          {"product_name", "法兰"},
          {"total_num", "20"},
          {"demand_date", "2024/08/01"},
          {"rdm_id", "999"},
          {"conveyer", "钱七"},
          {"col:p_id", "P200"},
          {"col:p_name", "法兰"},
          {"col:task_id", "T-NEW"},
          {"col:conveyer", "钱七"},
          {"col:rmd_id", "999"}}},
        {"/ptark/updatetark_2",
         {{"plan_state", "已交付"},
          {"DeliveryDetailInfo", R"([{"id":1,"delivery_user":"周九","num_ok":"3"}])"},
          {"num_ok", "3"},
          {"col:p_state", "已交付"}}},
    };
    for (const auto& c : cases) {
        const int64_t id = create();
        auto expected = snapshot(id);
        ASSERT_FALSE(expected.empty());
        for (const auto& [k, v] : c.changed) expected[k] = v;
        auto reply = post(c.route, "{\"id\":" + std::to_string(id) + "," + kEverything + "}");
        EXPECT_EQ(reply.body, R"({"r":0,"err_text":""})") << c.route;
        EXPECT_EQ(reply.header("Content-Type"), "") << c.route;
        EXPECT_EQ(snapshot(id), expected) << c.route;
    }

    const int64_t id = create();
    auto expected = snapshot(id);
    expected["notes"] = "new notes";
    EXPECT_EQ(
        app.post("/ptark/update_notes_1", prod.body(R"("id":)" + std::to_string(id) + R"(,"notes":"new notes")")).body,
        R"({"r":0,"err_text":""})");
    EXPECT_EQ(snapshot(id), expected);
    EXPECT_EQ(expected["col:p_user"], "张三");
    EXPECT_EQ(expected["plan_fin_state"], "1/1");
}

TEST_F(TaskEdit, MaterialMarkFromTheTwoDates) {
    const int64_t id = create();
    struct Case {
        const char* promise;
        const char* promised;
        const char* mark;
    };
    const Case cases[] = {
        {"2024/05/01", "2024/05/02", "是"},
        {"2024/05/01", "2024/05/01", "否"},
        {"2024/05/01", "", "否"},
        {"", "2024/05/01", "是"},
    };
    for (const auto& c : cases) {
        auto j = J(post("/ptark/updatetark_3", task(id, std::string(R"("promise_date":")") + c.promise +
                                                            R"(","promised_date":")" + c.promised + "\""))
                       .body);
        ASSERT_EQ(j["r"].num(), 0);
        EXPECT_EQ(snapshot(id)["Material_overdue"], c.mark) << c.promise << " / " << c.promised;
    }
}

TEST_F(TaskEdit, DeliveredTotalSumsTheLines) {
    const int64_t id = create();
    struct Case {
        const char* lines;
        const char* num_ok;
    };
    const Case cases[] = {{R"([{"num_ok":"3"},{"num_ok":"x"},{"num_ok":"4"}])", "7"}, {"[]", "0"}, {"null", "0"}};
    for (const auto& c : cases) {
        ASSERT_EQ(J(post("/ptark/updatetark_2",
                         task(id, std::string(R"("plan_state":"交付完成","DeliveryDetailInfo":)") + c.lines))
                        .body)["r"]
                      .num(),
                  0);
        EXPECT_EQ(snapshot(id)["num_ok"], c.num_ok) << c.lines;
    }
    auto rows = app.db().query("select count(*) from [plan] where [p_state]=?", {std::string("交付完成")});
    rows.next();
    EXPECT_EQ(rows.i64(0), 1);
}

TEST_F(TaskEdit, NotesCutInsideAnEmojiAreStoredWithAReplacementCharacter) {
    const int64_t id = create();
    auto expected = snapshot(id);
    expected["notes"] = "备注\xEF\xBF\xBD";
    EXPECT_EQ(
        app.post("/ptark/update_notes_1", prod.body(R"("id":)" + std::to_string(id) + R"(,"notes":"备注\ud83d")")).body,
        R"({"r":0,"err_text":""})");
    EXPECT_EQ(snapshot(id), expected);
}

TEST_F(TaskEdit, RefusalsWriteNothing) {
    const int64_t id = create();
    const auto before = snapshot(id);
    const Caller stranger{"worker", "not-the-session"};
    const std::string sid = std::to_string(id);
    struct Case {
        const char* route;
        std::string data;
        bool offline;
        int64_t r;
        std::string err;
    };
    const char* kUnknown = "产品编号:P-1 不存在，请联系生产管理员添加！";
    std::vector<Case> cases;
    for (const char* route :
         {"/ptark/updatetark_3", "/ptark/updatetark_3_ex", "/ptark/updatetark_5", "/ptark/updatetark_2"}) {
        cases.push_back({route, R"({"id":0,"product_id":"P100"})", false, -1, ""});
        cases.push_back({route, "{\"id\":" + sid + R"(,"product_id":"P100","notes":"x","buyer":"x"})", true, -1, ""});
    }
    // The supply-chain edit refuses an unknown product it would not even store.
    for (const char* route : {"/ptark/updatetark_3", "/ptark/updatetark_3_ex", "/ptark/updatetark_5"})
        cases.push_back({route, "{\"id\":" + sid + R"(,"product_id":"P-1","buyer":"x"})", false, 2, kUnknown});
    for (const auto& c : cases) {
        auto j = J(post(c.route, c.data, c.offline ? &stranger : nullptr).body);
        EXPECT_EQ(j["r"].num(), c.r) << c.route << " " << c.data;
        EXPECT_EQ(j["err_text"].str(), c.err) << c.route << " " << c.data;
    }
    EXPECT_EQ(J(app.post("/ptark/update_notes_1", stranger.body(R"("id":)" + sid + R"(,"notes":"x")")).body)["r"].num(),
              -1);
    EXPECT_EQ(snapshot(id), before);

    // An id without a row is no refusal: nothing changes.
    EXPECT_EQ(J(app.post("/ptark/update_notes_1", prod.body(R"("id":999,"notes":"x")")).body)["r"].num(), 0);
    EXPECT_EQ(J(post("/ptark/updatetark_5", task(999, R"("task_id":"x")")).body)["r"].num(), 0);
    auto rows = app.db().query("select count(*) from [plan]");
    rows.next();
    EXPECT_EQ(rows.i64(0), 1);
    EXPECT_EQ(snapshot(id), before);

    const std::string log = app.log_text();
    for (const char* line :
         {"updatetark_3 id ==0", "updatetark_3_ex id ==0", "updatetark_5 id ==0", "updatetark_2 id ==0",
          "用户worker不在线", kUnknown, "updatetark_2 recv req begin", "update_notes_1 recv req end, use time: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(TaskEdit, PrePlanCorrectionSetsItsSevenColumns) {
    auto imported =
        J(app.post("/ptark/importPreTark",
                   prod.body(R"("data":[{"product_id":"P100","task_id":"T-1","total_num":"5",)"
                             R"("demand_date":"2024/06/01","rdm_id":"1234","conveyer":"赵六","is_img":"是",)"
                             R"("is_materials":"否","is_frist_process":"是","is_new_gauge":"否"}])"))
              .body);
    ASSERT_EQ(imported["r"].num(), 0) << imported.text();
    const char* kRead =
        "select [task_id],[p_id],[p_name],[promise_date],[rmd_id],[conveyer],[total_num],[data],[p_state],[del_flag] "
        "from [pre_plan] where [ID]=?";
    auto read = [&](int64_t id) {
        auto rows = app.db().query(kRead, {id});
        std::vector<std::string> out;
        if (rows.next())
            for (int i = 0; i < 10; ++i) out.push_back(rows.text(i));
        return out;
    };
    auto rows = app.db().query("select max([ID]) from [pre_plan]");
    rows.next();
    const int64_t id = rows.i64(0);
    const auto before = read(id);
    const std::string data =
        "{\"id\":" + std::to_string(id) +
        R"(,"task_id":"T-9","product_id":"NOT-IN-MASTER","product_name":"随便",)"
        R"("promise_date":"2024/07/01","rdm_id":"x","conveyer":"钱七","total_num":"abc","notes":"n"})";

    const Caller stranger{"worker", "not-the-session"};
    EXPECT_EQ(J(post("/ptark/updatePretark", data, &stranger).body)["r"].num(), -1);
    EXPECT_EQ(J(post("/ptark/updatePretark", R"({"id":0,"task_id":"T-9"})").body)["r"].num(), -1);
    EXPECT_EQ(read(id), before);

    auto reply = post("/ptark/updatePretark", data);
    EXPECT_EQ(reply.body, R"({"r":0,"err_text":""})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    auto after = read(id);
    const std::vector<std::string> seven{"T-9", "NOT-IN-MASTER", "随便", "2024/07/01", "x", "钱七", "abc"};
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 7), seven);
    EXPECT_EQ(std::vector<std::string>(after.begin() + 7, after.end()),
              std::vector<std::string>(before.begin() + 7, before.end()));
    EXPECT_NE(app.log_text().find("updatePretark id == 0"), std::string::npos);
}
