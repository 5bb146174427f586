#include "tasks/exports.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/csv_export.h"
#include "core/handler.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/block_reader.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

// The production group whose tasks the completed and not-completed exports cover.
constexpr const char* kQualityGroup = "质检组";
constexpr const char* kPlanCols = "select [ID],[time],[data] from [plan]";

// --- column sets ---

// A cell is a text of the task or its step, or one of the two integers.
using TextCell = const std::string& (*)(const tark&, const ProduceProcess&);
using NumberCell = int64_t (*)(const tark&, const ProduceProcess&);

struct Column {
    const char* header;
    TextCell text;
    NumberCell number;  // used when text is null
    bool step;          // taken from the step; a row of a task without steps ends before these
};

#define TASK_COL(header, field)                                                                                    \
    Column {                                                                                                       \
        header, [](const tark& t, const ProduceProcess&) -> const std::string& { return t.field; }, nullptr, false \
    }
#define STEP_COL(header, field)                                                                                   \
    Column {                                                                                                      \
        header, [](const tark&, const ProduceProcess& s) -> const std::string& { return s.field; }, nullptr, true \
    }

Column id_column(const char* header) {
    return Column{header, nullptr, [](const tark& t, const ProduceProcess&) { return t.id; }, false};
}

// exportTark's 31 columns, which the other step sets pick from.
const std::vector<Column>& tasks_columns() {
    static const std::vector<Column> cols = {
        id_column("序号"),
        TASK_COL("订单日期", CreateTime),
        TASK_COL("部门", department_name),
        TASK_COL("计划/项目号", task_id),
        TASK_COL("产品编号", product_id),
        TASK_COL("产品名称", product_name),
        TASK_COL("数量", total_num),
        TASK_COL("需求日期", demand_date),
        TASK_COL("RDM", rdm_id),
        TASK_COL("交付人", conveyer),
        TASK_COL("承诺到料", promise_date),
        TASK_COL("物料超期", m_overdue),
        TASK_COL("生产班组", group_name),
        TASK_COL("派产数量", dispath_num),
        TASK_COL("计划派产日期", plan_dispath_date),
        TASK_COL("承诺完成日期", plan_finished_date),
        TASK_COL("实际完成日期", plan_actual_finished_date),
        TASK_COL("超期", overdue),
        TASK_COL("生产状态", plan_state),
        TASK_COL("飞书链接", feishu_link),
        TASK_COL("编程状态", code_state),
        STEP_COL("工序", produce_plan),
        STEP_COL("工时", produce_plan_use_t),
        STEP_COL("准备时间", pre_time),
        STEP_COL("编程时间", code_time),
        STEP_COL("生产人员", produce_user),
        STEP_COL("派产数量", dispath_num),
        STEP_COL("计划派产日期", plan_dispath_date),
        STEP_COL("计划完成日期", p_plan_finished_t),
        STEP_COL("实际完成日期", p_actual_finished_t),
        Column{"超期天数", nullptr, [](const tark&, const ProduceProcess& s) { return s.p_finished_overdue_day; },
               true},
    };
    return cols;
}

constexpr size_t kMaterialOverdue = 11;
constexpr size_t kFeishuLink = 19;

std::vector<Column> tasks_without(std::initializer_list<size_t> left_out, size_t from) {
    const auto& a = tasks_columns();
    std::vector<Column> out;
    for (size_t i = from; i < a.size(); ++i)
        if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) out.push_back(a[i]);
    return out;
}

const std::vector<Column>& columns(ExportColumns set) {
    static const std::vector<Column> collect = tasks_without({kMaterialOverdue}, 0);
    static const std::vector<Column> steps = [] {
        std::vector<Column> out{tasks_columns()[1], id_column("编码")};
        for (const Column& c : tasks_without({kMaterialOverdue, kFeishuLink}, 2)) out.push_back(c);
        return out;
    }();
    static const std::vector<Column> transfers = {
        TASK_COL("订单日期", CreateTime),  id_column("编码"),
        TASK_COL("部门", department_name), TASK_COL("计划/项目号", task_id),
        TASK_COL("产品编号", product_id),  TASK_COL("产品名称", product_name),
        TASK_COL("数量", total_num),       TASK_COL("生产状态", plan_state),
        TASK_COL("生产部转入日期", d1_bt), TASK_COL("生产部转出日期", d1_et),
        TASK_COL("处理时间", d1_ut),       TASK_COL("供应链转入日期", d3_bt),
        TASK_COL("供应链转出日期", d3_et), TASK_COL("处理时间", d3_ut),
        TASK_COL("研发转入日期", d5_bt),   TASK_COL("研发转出日期", d5_et),
        TASK_COL("处理时间", d5_ut),       TASK_COL("交付转入日期", d4_bt),
        TASK_COL("交付转出日期", d4_et),   TASK_COL("处理时间", d4_ut),
        TASK_COL("保温瓶转入日期", d6_bt), TASK_COL("保温瓶转出日期", d6_et),
        TASK_COL("处理时间", d6_ut),       TASK_COL("技术转入日期", d7_bt),
        TASK_COL("技术转出日期", d7_et),   TASK_COL("处理时间", d7_ut),
    };
    switch (set) {
        case ExportColumns::Tasks:
            return tasks_columns();
        case ExportColumns::Collect:
            return collect;
        case ExportColumns::Steps:
            return steps;
        case ExportColumns::Transfers:
            return transfers;
    }
    return tasks_columns();
}

#undef TASK_COL
#undef STEP_COL

bool has_steps(const tark& rec) { return rec.produce_plan_data && !rec.produce_plan_data->empty(); }

// --- the export file ---

// What the reader's buffers first hold: each grows to the longest value of its column (a task
// record is a kilobyte or a few), and a buffer larger than its values costs on every row.
constexpr size_t kPlanTextBytes = 64;

// Writes one row of `set` straight into the file: a task row ends before the step columns.
void write_row(CsvWriter& csv, ExportColumns set, const tark& rec, const ProduceProcess* step) {
    for (const Column& c : columns(set)) {
        if (c.step && !step) break;
        static const ProduceProcess no_step;
        const ProduceProcess& s = step ? *step : no_step;
        if (c.text)
            csv.field(c.text(rec, s));
        else
            csv.field(c.number(rec, s));
    }
    csv.end_row();
}

struct Plan {
    const char* name;
    core::Context& ctx;
    CsvWriter& out;
};

// Runs one read of `plan` and hands each row's record to `each` as it is fetched. A row that
// cannot be read is logged and skipped. False, with the file back to its byte-order mark, when
// the statement failed: it answers no rows, whatever went out before it failed.
// The statement, built from the request, is printed before it runs.
template <class Each>
bool read_plan(Plan& p, const std::string& sql, const db::Params& params, Each each) {
    const bool read = core::stream_rows(p.ctx, db::Query{p.name, sql}, params, kPlanTextBytes, [&](db::BlockReader& r) {
        tark rec = export_record(r.i64(0), r.text(1), r.text(2));
        each(rec);
    });
    if (!read) p.out.rewind_to_bom();
    return read;
}

std::string select_plan(const Where& w, const char* order) {
    std::string sql = kPlanCols;
    if (!w.empty()) sql += " where " + w.sql;
    return sql + " order by " + order;
}

// The caller's department for the exports that look at it; nullopt (logged) when the user
// record could not be read.
std::optional<int64_t> caller_department(core::Context& ctx, const char* name, const std::string& user) {
    core::useInfo info;
    if (core::Outcome read = core::getUserInfo(ctx, user, info); !read.ok()) {
        ctx.log->info(std::string(name) + " getUserInfo err:" + read.message.value_or(""));
        return std::nullopt;
    }
    return info.DepartmentId;
}

// The course every task export shares: the file named after the request's start time, the
// caller check, and the reply. `rows` writes the header and data rows for a caller who is online.
// Its own course rather than core::serve: the file comes before the request is read, and a file
// that cannot be made leaves the reply without a body.
template <class Req, class Resp, class Rows>
void run_export(core::Context& ctx, const http::Request& req, http::Response& res, const char* name, Rows rows) {
    const std::string file_name = core::export_file_name(ctx);
    core::Trace t(ctx, name, core::TraceTo::Console);
    const bool written = core::write_csv_export(ctx, t, name, ctx.dir("file") + "/" + file_name, [&](CsvWriter& out) {
        const auto q = json::decode<Req>(req.body);
        if (!core::caller_passes(ctx, core::Caller::OnlineLogged, q.opuser, q.opuser_uuid)) return;
        Plan p{name, ctx, out};
        rows(p, q);
    });
    if (!written) return;
    Resp resp;
    resp.fileId = file_name;
    res.body = json::encode(resp);
}

void export_steps(core::Context& ctx, const http::Request& req, http::Response& res, const char* name, StepExport kind,
                  bool quality_group_only) {
    run_export<exportTarkReq, exportTarkResp>(ctx, req, res, name, [&](Plan& p, const exportTarkReq& q) {
        auto did = caller_department(ctx, name, q.opuser);
        if (!did) return;
        DateRange range;
        if (!q.month.empty()) range = get_time_ex(q.month);
        if (range.has_range()) console(std::string(name) + " range: " + range.dates[0] + "-" + range.dates[1]);

        Where w;
        // Every task that has been in the department, wherever it is now.
        w.add("([scan_flag] & ?)<>0", {department_bit(*did)});
        w.add(deleted_condition(q.if_del));
        if (quality_group_only) w.add("[group_name]=?", {std::string(kQualityGroup)});

        p.out.row(export_header(ExportColumns::Steps));
        read_plan(p, select_plan(w, "[ID] desc"), w.params, [&](const tark& rec) {
            if (!rec.produce_plan_data) return;
            for (const auto& step : *rec.produce_plan_data) {
                if (!step_exported(kind, range, step)) continue;
                write_row(p.out, ExportColumns::Steps, rec, &step);
            }
        });
    });
}

}  // namespace

const std::vector<std::string>& export_header(ExportColumns set) {
    auto make = [](ExportColumns s) {
        std::vector<std::string> h;
        for (const Column& c : columns(s)) h.emplace_back(c.header);
        return h;
    };
    static const std::vector<std::string> tasks = make(ExportColumns::Tasks);
    static const std::vector<std::string> collect = make(ExportColumns::Collect);
    static const std::vector<std::string> steps = make(ExportColumns::Steps);
    static const std::vector<std::string> transfers = make(ExportColumns::Transfers);
    switch (set) {
        case ExportColumns::Tasks:
            return tasks;
        case ExportColumns::Collect:
            return collect;
        case ExportColumns::Steps:
            return steps;
        case ExportColumns::Transfers:
            return transfers;
    }
    return tasks;
}

namespace {
std::string cell(const Column& c, const tark& rec, const ProduceProcess& step) {
    return c.text ? c.text(rec, step) : std::to_string(c.number(rec, step));
}
}  // namespace

void export_task_row(ExportColumns set, const tark& rec, std::vector<std::string>& row) {
    static const ProduceProcess no_step;
    row.clear();
    for (const Column& c : columns(set))
        if (!c.step) row.push_back(cell(c, rec, no_step));
}

void export_step_row(ExportColumns set, const tark& rec, const ProduceProcess& step, std::vector<std::string>& row) {
    row.clear();
    for (const Column& c : columns(set)) row.push_back(cell(c, rec, step));
}

std::string export_create_time(std::string_view time) {
    // Cutting a shorter text would read past its end; such a row shows no creation time.
    if (time.size() < 19) return {};
    std::string out;
    out.reserve(19);
    out.append(time.substr(0, 10)).append(" ").append(time.substr(11, 8));
    return out;
}

tark export_record(int64_t id, std::string_view time, std::string_view data) {
    tark rec = decode_tark(data);
    rec.id = id;
    rec.CreateTime = export_create_time(time);
    return rec;
}

void mark_overdue(tark& rec, const std::string& today) {
    const std::string& actual = rec.plan_actual_finished_date;
    const std::string& planned = rec.plan_finished_date;
    if (!actual.empty() && !planned.empty() && actual > planned)
        rec.overdue = kYes;
    else if (actual.empty() && !planned.empty() && today > planned)
        rec.overdue = kYes;
}

bool step_exported(StepExport kind, const DateRange& range, const ProduceProcess& step) {
    const bool ranged = range.has_range();
    auto within = [&](const std::string& date) { return date >= range.dates[0] && date <= range.dates[1]; };
    if (kind == StepExport::Finished)
        return ranged ? within(step.p_actual_finished_t) : !step.p_actual_finished_t.empty();
    // An unfinished step belongs to the period it is planned to finish in.
    if (!step.p_actual_finished_t.empty()) return false;
    return !ranged || within(step.p_plan_finished_t);
}

void exportTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    run_export<exportTarkReq, exportTarkResp>(ctx, req, res, "exportTark", [&](Plan& p, const exportTarkReq& q) {
        auto did = caller_department(ctx, "exportTark", q.opuser);
        if (!did) return;

        Where w;
        add_contains(w, "[ID]", q.id);
        add_contains(w, "[task_id]", q.task_id);
        add_contains(w, "[p_id]", q.pid);
        add_contains(w, "[p_name]", q.pname);
        add_contains(w, "[conveyer]", q.conveyer);
        add_contains(w, "[rmd_id]", q.rdm_id);
        add_contains(w, "[p_user]", q.product_user);
        add_contains(w, "[p_state]", q.plan_state);
        add_contains(w, "[group_name]", q.group_name);  // "待分解" is a plain text here
        w.add(get_time(q.month));
        if (auto range = get_time_ex(q.promise_date); range.has_range())
            w.add("[promise_date]>=? and [promise_date]<=?", {range.dates[0], range.dates[1]});
        w.add(department_visibility(*did, q.if_checked));
        w.add(deleted_condition(q.if_del));

        const std::string today = today_text(ctx);
        p.out.row(export_header(ExportColumns::Tasks));
        read_plan(p, select_plan(w, "[ID] desc"), w.params, [&](tark& rec) {
            mark_overdue(rec, today);
            if (!has_steps(rec)) {
                if (q.plan_finished) return;
                write_row(p.out, ExportColumns::Tasks, rec, nullptr);
                return;
            }
            for (const auto& step : *rec.produce_plan_data) {
                if (q.plan_finished && step.p_actual_finished_t.empty()) continue;
                write_row(p.out, ExportColumns::Tasks, rec, &step);
            }
        });
    });
}

void exportTark_ex(core::Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "exportTark_ex", StepExport::Finished, false);
}

void export_completed_Tark(core::Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "export_completed_Tark", StepExport::Finished, true);
}

void export_not_completed_Tark(core::Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "export_not_completed_Tark", StepExport::Unfinished, true);
}

void export_plan_collect(core::Context& ctx, const http::Request& req, http::Response& res) {
    run_export<export_plan_collect_req, exportTarkResp>(
        ctx, req, res, "export_plan_collect", [&](Plan& p, const export_plan_collect_req& q) {
            auto did = caller_department(ctx, "export_plan_collect", q.opuser);
            if (!did) return;
            Where w = department_visibility(*did, false);
            w.add(deleted_condition(false));

            // A product counts by the product inside each stored record, which need not be the
            // `p_id` column; the first pass counts, the second writes, so the rows still stream
            // and only the counts per product are held.
            const std::string sql = select_plan(w, "[p_id] desc");
            std::unordered_map<std::string, int> tasks_of;
            if (!read_plan(p, sql, w.params, [&](const tark& rec) { ++tasks_of[rec.product_id]; })) return;

            p.out.row(export_header(ExportColumns::Collect));
            read_plan(p, sql, w.params, [&](const tark& rec) {
                auto it = tasks_of.find(rec.product_id);
                if (it == tasks_of.end() || it->second < 2) return;
                if (!has_steps(rec)) {
                    write_row(p.out, ExportColumns::Collect, rec, nullptr);
                    return;
                }
                for (const auto& step : *rec.produce_plan_data) write_row(p.out, ExportColumns::Collect, rec, &step);
            });
        });
}

void export_transfer_history(core::Context& ctx, const http::Request& req, http::Response& res) {
    run_export<export_transfer_history_req, export_transfer_history_resp>(
        ctx, req, res, "export_transfer_history", [&](Plan& p, const export_transfer_history_req& q) {
            const Where created = get_time(q.month);
            Where now_supply;  // tasks now in supply chain
            now_supply.add("[stay_department_id]=?", {kSupplyChain});
            Where came_to_production;  // tasks now in production that started elsewhere
            came_to_production.add("[stay_department_id]=? and [start_department_id]<>?", {kProduction, kProduction});
            Where left_production;  // tasks that passed through production and are elsewhere now
            left_production.add("([scan_flag] & ?)<>0 and [stay_department_id]<>? and [stay_department_id]<>?",
                                {department_bit(kProduction), kProduction, kSupplyChain});

            p.out.row(export_header(ExportColumns::Transfers));
            for (Where* w : {&now_supply, &came_to_production, &left_production}) {
                w->add(created);
                const bool ok = read_plan(p, select_plan(*w, "[ID] desc"), w->params, [&](const tark& rec) {
                    write_row(p.out, ExportColumns::Transfers, rec, nullptr);
                });
                if (!ok) return;
            }
        });
}

}  // namespace tark::tasks
