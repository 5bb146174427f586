// The task exports' pure rules: the four column sets with their headers, the rows built from a
// task and its steps, the creation time as exported, the overdue mark and the step selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/exports.h"

namespace tark::tasks {

namespace {

using Row = std::vector<std::string>;

// Positions are erased in the order listed, so they must be descending. Erasing 11 before 19 would
// shift the later cell and drop the wrong one.
Row without(Row r, std::initializer_list<size_t> drop_desc) {
    for (size_t i : drop_desc) r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
    return r;
}

// Copies the first `n` cells; `n` must not exceed the row size.
Row head(const Row& r, size_t n) { return Row(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n)); }

// 31 titles: 21 task columns (through index 20), then 10 step columns.
const Row kTasksHeader = {"序号",     "订单日期", "部门",         "计划/项目号",  "产品编号",     "产品名称",
                          "数量",     "需求日期", "RDM",          "交付人",       "承诺到料",     "物料超期",
                          "生产班组", "派产数量", "计划派产日期", "承诺完成日期", "实际完成日期", "超期",
                          "生产状态", "飞书链接", "编程状态",     "工序",         "工时",         "准备时间",
                          "编程时间", "生产人员", "派产数量",     "计划派产日期", "计划完成日期", "实际完成日期",
                          "超期天数"};

// A task whose every exported field holds its own value, with one step.
tark sample_task() {
    // Every field holds a distinct value, so a cell taken from the wrong field shows up. The d1–d7
    // fields feed only the Transfers set.
    tark t;
    t.id = 42;
    t.CreateTime = "2024-05-06 09:15:00";
    t.department_name = "生产";
    t.task_id = "SAP-1";
    t.product_id = "P100";
    t.product_name = "轴承座";
    t.total_num = "10";
    t.demand_date = "2024/06/01";
    t.rdm_id = "12345";
    t.conveyer = "赵六";
    t.promise_date = "2024/05/20";
    t.m_overdue = "3";
    t.group_name = "一组";
    t.dispath_num = "8";
    t.plan_dispath_date = "2024/05/07";
    t.plan_finished_date = "2024/05/30";
    t.plan_actual_finished_date = "2024/05/29";
    t.overdue = "否";
    t.plan_state = "加工中";
    t.feishu_link = "https://f/1";
    t.code_state = "已编程";
    t.d1_bt = "a1", t.d1_et = "b1", t.d1_ut = "1小时";
    t.d2_bt = "a2", t.d2_et = "b2", t.d2_ut = "2小时";
    t.d3_bt = "a3", t.d3_et = "b3", t.d3_ut = "3小时";
    t.d4_bt = "a4", t.d4_et = "b4", t.d4_ut = "4小时";
    t.d5_bt = "a5", t.d5_et = "b5", t.d5_ut = "5小时";
    t.d6_bt = "a6", t.d6_et = "b6", t.d6_ut = "6小时";
    t.d7_bt = "a7", t.d7_et = "b7", t.d7_ut = "7小时";
    return t;
}

// The overdue day count is an integer here and is exported as the text "2".
ProduceProcess sample_step() {
    ProduceProcess s;
    s.id = 1;
    s.produce_plan = "车";
    s.produce_plan_use_t = "2.5";
    s.pre_time = "0.5";
    s.code_time = "1";
    s.produce_user = "张三";
    s.dispath_num = "4";
    s.plan_dispath_date = "2024/05/08";
    s.p_plan_finished_t = "2024/05/10";
    s.p_actual_finished_t = "2024/05/12";
    s.p_finished_overdue_day = 2;
    return s;
}

// The 21 task cells in Tasks column order. Index 11 holds m_overdue and index 19 holds the link,
// the two cells the other sets drop.
const Row kTaskCells = {
    "42",     "2024-05-06 09:15:00", "生产",  "SAP-1", "P100", "轴承座",     "10",         "2024/06/01", "12345",
    "赵六",   "2024/05/20",          "3",     "一组",  "8",    "2024/05/07", "2024/05/30", "2024/05/29", "否",
    "加工中", "https://f/1",         "已编程"};
const Row kStepCells = {"车", "2.5", "0.5", "1", "张三", "4", "2024/05/08", "2024/05/10", "2024/05/12", "2"};

// A full Tasks step row: 21 task cells followed by 10 step cells, matching the 31 header titles.
Row tasks_step_cells() {
    Row r = kTaskCells;
    r.insert(r.end(), kStepCells.begin(), kStepCells.end());
    return r;
}

}  // namespace

// Collect drops column 11. Steps drops columns 19 and 11, then replaces its first two titles.
// Transfers has its own 26 titles: common task columns and state, then six groups of in date, out
// date and handling time.
TEST(TaskExportColumns, HeadersOfEachSet) {
    EXPECT_EQ(export_header(ExportColumns::Tasks), kTasksHeader);
    EXPECT_EQ(export_header(ExportColumns::Collect), without(kTasksHeader, {11}));
    Row steps = without(kTasksHeader, {19, 11});
    steps[0] = "订单日期";
    steps[1] = "编码";
    EXPECT_EQ(export_header(ExportColumns::Steps), steps);
    EXPECT_EQ(export_header(ExportColumns::Transfers),
              (Row{"订单日期",       "编码",     "部门",           "计划/项目号",    "产品编号", "产品名称",
                   "数量",           "生产状态", "生产部转入日期", "生产部转出日期", "处理时间", "供应链转入日期",
                   "供应链转出日期", "处理时间", "研发转入日期",   "研发转出日期",   "处理时间", "交付转入日期",
                   "交付转出日期",   "处理时间", "保温瓶转入日期", "保温瓶转出日期", "处理时间", "技术转入日期",
                   "技术转出日期",   "处理时间"}));
}

// Task-only rows are the first 21 cells and step rows append the step cells. Steps puts creation
// time before the id. Transfers takes the d1, d3, d5, d4, d6 and d7 groups in that order and never
// d2.
TEST(TaskExportColumns, RowsTakeEachCellFromItsSource) {
    const tark t = sample_task();
    const ProduceProcess s = sample_step();
    const Row a = tasks_step_cells();
    Row steps = without(a, {19, 11});
    std::swap(steps[0], steps[1]);  // creation time first, then the id

    const struct {
        const char* what;
        ExportColumns set;
        bool step;
        Row cells;
    } cases[] = {
        {"tasks, step row", ExportColumns::Tasks, true, a},
        {"tasks, task row", ExportColumns::Tasks, false, head(a, 21)},
        {"collect, step row", ExportColumns::Collect, true, without(a, {11})},
        {"collect, task row", ExportColumns::Collect, false, without(head(a, 21), {11})},
        {"steps, step row", ExportColumns::Steps, true, steps},
        {"transfers",
         ExportColumns::Transfers,
         false,
         {"2024-05-06 09:15:00",
          "42",
          "生产",
          "SAP-1",
          "P100",
          "轴承座",
          "10",
          "加工中",
          "a1",
          "b1",
          "1小时",
          "a3",
          "b3",
          "3小时",
          "a5",
          "b5",
          "5小时",
          "a4",
          "b4",
          "4小时",
          "a6",
          "b6",
          "6小时",
          "a7",
          "b7",
          "7小时"}},
    };
    // The row starts with a stale cell and is reused across cases, so each export call must
    // replace the row's contents, not append to them.
    Row row{"left over"};
    for (const auto& k : cases) {
        if (k.step)
            export_step_row(k.set, t, s, row);
        else
            export_task_row(k.set, t, row);
        EXPECT_EQ(row, k.cells) << k.what;
        // Only step rows must match the header length; task-only rows of Tasks and Collect stop
        // before the step columns.
        if (k.step) {
            EXPECT_EQ(row.size(), export_header(k.set).size()) << k.what;
        }
    }
}

// The seconds form, RFC 3339 with Z, and text with trailing fractional seconds all become
// "YYYY-MM-DD HH:MM:SS". Text without seconds, or empty text, gives an empty string.
TEST(TaskExportRecord, CreationTimeAndDecoding) {
    const struct {
        const char* time;
        const char* shown;
    } times[] = {
        {"2024-05-06 09:15:00", "2024-05-06 09:15:00"},
        {"2024-05-06T09:15:00Z", "2024-05-06 09:15:00"},
        {"2024-05-06 09:15:00.1234567", "2024-05-06 09:15:00"},
        {"2024-05-06 09:15", ""},
        {"", ""},
    };
    for (const auto& k : times) EXPECT_EQ(export_create_time(k.time), k.shown) << k.time;

    // The id and creation time come from the arguments, overriding the 99 and the CreateTime
    // inside the JSON; the other fields come from the JSON.
    tark r = export_record(7, "2024-05-06 09:15:00", R"({"id":99,"CreateTime":"24/01/01","product_id":"P1"})");
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.CreateTime, "2024-05-06 09:15:00");
    EXPECT_EQ(r.product_id, "P1");
    // JSON that does not parse still yields a record carrying the given id, with empty fields and
    // no step list.
    tark bad = export_record(8, "2024-05-06 09:15:00", "not json");
    EXPECT_EQ(bad.id, 8);
    EXPECT_EQ(bad.product_id, "");
    EXPECT_FALSE(bad.produce_plan_data);
}

// `overdue` is set to 是 only when finishing is late: the actual date is after the planned one, or
// there is no actual date and the planned date is strictly before today. In every other case the
// stored text stays, even 是 on an on-time task.
TEST(TaskExportRules, OverdueMark) {
    const char* today = "2024/05/06";
    const struct {
        const char* planned;
        const char* actual;
        const char* stored;
        const char* shown;
    } cases[] = {
        {"2024/05/01", "2024/05/02", "否", "是"},  // finished late
        {"2024/05/02", "2024/05/02", "是", "是"},  // on time: the stored value stays
        {"2024/05/02", "2024/05/01", "否", "否"},
        {"", "2024/05/02", "否", "否"},
        {"2024/05/05", "", "否", "是"},  // planned yesterday, unfinished
        {"2024/05/06", "", "否", "否"},  // planned today: not yet
        {"", "", "x", "x"},
    };
    for (const auto& k : cases) {
        tark t;
        t.plan_finished_date = k.planned;
        t.plan_actual_finished_date = k.actual;
        t.overdue = k.stored;
        mark_overdue(t, today);
        EXPECT_EQ(t.overdue, k.shown) << k.planned << " / " << k.actual;
    }
}

// "24/5" has no day, so it gives no range. Finished exports a step only if it has an actual date,
// which must lie in the range (inclusive on both ends) when there is one. Unfinished needs an
// empty actual date; with a range, the planned date must lie in it, so an empty planned date is
// excluded, while without a range every unfinished step passes.
TEST(TaskExportRules, StepSelection) {
    const DateRange may = get_time_ex("24/5/1-24/5/31");
    const DateRange none = get_time_ex("24/5");
    auto step = [](const char* planned, const char* actual) {
        ProduceProcess s;
        s.p_plan_finished_t = planned;
        s.p_actual_finished_t = actual;
        return s;
    };
    const struct {
        StepExport kind;
        const DateRange* range;
        ProduceProcess s;
        bool exported;
    } cases[] = {
        {StepExport::Finished, &may, step("", "2024/05/01"), true},
        {StepExport::Finished, &may, step("", "2024/05/31"), true},
        {StepExport::Finished, &may, step("2024/05/10", "2024/06/01"), false},
        {StepExport::Finished, &may, step("2024/05/10", ""), false},
        {StepExport::Finished, &none, step("", "2023/01/01"), true},
        {StepExport::Finished, &none, step("2024/05/10", ""), false},
        {StepExport::Unfinished, &none, step("2024/05/10", ""), true},
        {StepExport::Unfinished, &none, step("", ""), true},
        {StepExport::Unfinished, &none, step("2024/05/10", "2024/05/10"), false},
        {StepExport::Unfinished, &may, step("2024/05/31", ""), true},
        {StepExport::Unfinished, &may, step("2024/06/01", ""), false},
        {StepExport::Unfinished, &may, step("", ""), false},
        {StepExport::Unfinished, &may, step("2024/05/10", "2024/05/10"), false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(step_exported(k.kind, *k.range, k.s), k.exported)
            << (k.kind == StepExport::Finished ? "finished " : "unfinished ") << k.s.p_plan_finished_t << " / "
            << k.s.p_actual_finished_t << " range " << k.range->has_range();
}

}  // namespace tark::tasks
