// Soft delete of tasks and pre-plans over HTTP: the mark, the deletion note with the test clock's
// time, the note read back, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/tasks.h"

using namespace tark;
using namespace tark::test;

namespace {

// Each test starts with the clock at kNow, zhang as a member of department 1, and P100 seeded so
// task creation and pre-plan import pass.
struct TaskDelete : ::testing::Test {
    ShanghaiZone zone;
    TestApp app;
    Caller zhang;
    static constexpr const char* kNow = "2024-05-01 10:00:00";
    // The data answer when no note is found, as expected for an id never deleted, for id 0 and for
    // a caller who is not online.
    static constexpr const char* kNoNote = "无删除记录";

    TaskDelete() {
        app.clock().set_wall(local_at(kNow));
        zhang = member(app, "zhang", 1, "生产");
        app.db().exec("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)",
                      {std::string("P100"), std::string("轴承座"), std::string("")});
    }

    // The table name is pasted into the SQL, so callers pass it bracketed. The id is the largest
    // ID, i.e. the row just added while ids grow.
    int64_t newest(const char* table) {
        auto rows = app.db().query(std::string("select max([ID]) from ") + table);
        rows.next();
        return rows.i64(0);
    }
    int64_t create_task() {
        auto r = J(app.post("/ptark/addtark", zhang.body(R"("data":{"product_id":"P100","total_num":"1"})")).body);
        EXPECT_EQ(r["r"].num(), 0);
        return newest("[plan]");
    }
    // Imports one pre-plan row and returns the largest pre_plan ID.
    int64_t import_pre_plan() {
        auto r = J(app.post("/ptark/importPreTark",
                            zhang.body(R"("data":[{"product_id":"P100","task_id":"T-1","total_num":"5",)"
                                       R"("demand_date":"2024/06/01","rdm_id":"1234","conveyer":"赵六","is_img":"是",)"
                                       R"("is_materials":"否","is_frist_process":"是","is_new_gauge":"否"}])"))
                       .body);
        EXPECT_EQ(r["r"].num(), 0) << r.text();
        return newest("[pre_plan]");
    }
    int64_t del_flag(const char* table, int64_t id) {
        auto rows = app.db().query(std::string("select [del_flag] from ") + table + " where [ID]=?", {id});
        // -1 when the table has no row with this id.
        return rows.next() ? rows.i64(0) : -1;
    }
    // del_history as "ID|op_time|op_user|data", in insertion order.
    std::vector<std::string> notes() { return history_rows(app, "del_history"); }
    std::string note_of(int64_t id, const Caller& c) {
        return J(app.post("/ptark/get_del_tark_his", c.body(R"("id":)" + std::to_string(id))).body)["data"].str();
    }
    HttpReply del(const char* route, int64_t id, const Caller& c) {
        return app.post(route, c.body(R"("id":)" + std::to_string(id)));
    }
};

}  // namespace

// The first deletion sets del_flag to 1 and files one note under the id. The note's text carries
// the clock time, the caller and the id, and note_of returns that same text. An id with no note,
// and id 0, get kNoNote; id 0 is also logged.
TEST_F(TaskDelete, MarksTheTaskAndFilesTheNote) {
    const int64_t id = create_task();
    EXPECT_EQ(note_of(id, zhang), kNoNote);
    EXPECT_EQ(del("/ptark/delTark", id, zhang).body, R"({"r":0})");
    EXPECT_EQ(del_flag("[plan]", id), 1);
    const std::string note = std::string(kNow) + " zhang删除了序号" + std::to_string(id) + "生产计划记录";
    EXPECT_EQ(notes(), std::vector<std::string>{std::to_string(id) + "|" + kNow + "|zhang|" + note});
    EXPECT_EQ(note_of(id, zhang), note);
    EXPECT_EQ(note_of(id + 1, zhang), kNoNote);
    EXPECT_EQ(note_of(0, zhang), kNoNote);

    // Deleting again marks again and adds a note of its own time.
    app.clock().advance(std::chrono::seconds(3));
    EXPECT_EQ(del("/ptark/delTark", id, zhang).body, R"({"r":0})");
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_NE(notes()[1].find("2024-05-01 10:00:03 zhang删除了序号"), std::string::npos);
    EXPECT_NE(app.log_text().find("get_del_tark_his ID == 0"), std::string::npos);
}

// A task and a pre-plan both with id 1 put their notes under the same ID. note_of then returns one
// of the two, and the test accepts either. The pre-plan's note uses the same wording as the
// task's.
TEST_F(TaskDelete, PrePlanSharesTheNotesOfItsId) {
    const int64_t task = create_task();
    const int64_t pre = import_pre_plan();
    ASSERT_EQ(task, pre);  // both tables start their ids at 1
    ASSERT_EQ(J(del("/ptark/delTark", task, zhang).body)["r"].num(), 0);
    app.clock().advance(std::chrono::seconds(1));
    EXPECT_EQ(del("/ptark/delPreTark", pre, zhang).body, R"({"r":0})");
    EXPECT_EQ(del_flag("[pre_plan]", pre), 1);
    const auto all = notes();
    ASSERT_EQ(all.size(), 2u);
    const std::string answer = note_of(pre, zhang);
    EXPECT_TRUE(all[0].ends_with("|" + answer) || all[1].ends_with("|" + answer)) << answer;
    EXPECT_NE(all[1].find("2024-05-01 10:00:01 zhang删除了序号" + std::to_string(pre) + "生产计划记录"),
              std::string::npos);
}

TEST_F(TaskDelete, RefusedCallersAndUnknownIds) {
    const int64_t id = create_task();
    const int64_t pre = import_pre_plan();
    // Same user with a session value that is not zhang's, so the routes treat zhang as not online.
    const Caller stranger{"zhang", "not-the-session"};
    EXPECT_EQ(del("/ptark/delTark", id, stranger).body, R"({"r":-1})");
    EXPECT_EQ(del("/ptark/delPreTark", pre, stranger).body, R"({"r":-1})");
    // A body that is not JSON is also answered with -1.
    EXPECT_EQ(J(app.post("/ptark/delTark", "not json").body)["r"].num(), -1);
    EXPECT_EQ(del_flag("[plan]", id), 0);
    EXPECT_EQ(del_flag("[pre_plan]", pre), 0);
    EXPECT_TRUE(notes().empty());
    EXPECT_NE(app.log_text().find("用户zhang不在线"), std::string::npos);

    // An id without a row is not refused: nothing is marked, the note is written all the same.
    EXPECT_EQ(del("/ptark/delTark", 999, zhang).body, R"({"r":0})");
    EXPECT_EQ(notes().size(), 1u);
    EXPECT_EQ(del_flag("[plan]", id), 0);

    // The note is for callers who are online only.
    EXPECT_EQ(note_of(999, stranger), kNoNote);
    EXPECT_NE(note_of(999, zhang), kNoNote);
}

// With del_history dropped, the reply is -1 but the mark stays set. The read of the note then
// fails, is logged as a query error and answers kNoNote.
TEST_F(TaskDelete, FailedNoteKeepsTheMark) {
    const int64_t id = create_task();
    app.db().exec("drop table [del_history]");
    EXPECT_EQ(del("/ptark/delTark", id, zhang).body, R"({"r":-1})");
    EXPECT_EQ(del_flag("[plan]", id), 1);
    EXPECT_EQ(note_of(id, zhang), kNoNote);
    const std::string log = app.log_text();
    EXPECT_NE(log.find("delTark Exec Error: "), std::string::npos);
    EXPECT_NE(log.find("[E] get_del_tark_his Query err:"), std::string::npos);
}
