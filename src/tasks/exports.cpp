#include "tasks/exports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

#include "core/sessions.h"
#include "core/trace.h"
#include "platform/csv.h"
#include "platform/db/db.h"
#include "platform/log.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

// The production group whose tasks the completed and not-completed exports cover.
constexpr const char* kQualityGroup = "质检组";
constexpr const char* kPlanCols = "select [ID],[time],[data] from [plan]";

// --- column sets ---

using Cell = std::string (*)(const tark&, const ProduceProcess&);

struct Column {
    const char* header;
    Cell cell;
    bool step;  // taken from the step; a row of a task without steps ends before these
};

#define TASK_COL(header, field) Column{header, [](const tark& t, const ProduceProcess&) { return t.field; }, false}
#define STEP_COL(header, field) Column{header, [](const tark&, const ProduceProcess& s) { return s.field; }, true}

Column id_column(const char* header) {
    return Column{header, [](const tark& t, const ProduceProcess&) { return std::to_string(t.id); }, false};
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
        Column{"超期天数",
               [](const tark&, const ProduceProcess& s) { return std::to_string(s.p_finished_overdue_day); }, true},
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
        TASK_COL("订单日期", CreateTime),       id_column("编码"),
        TASK_COL("部门", department_name),      TASK_COL("计划/项目号", task_id),
        TASK_COL("产品编号", product_id),       TASK_COL("产品名称", product_name),
        TASK_COL("数量", total_num),            TASK_COL("生产状态", plan_state),
        TASK_COL("生产部转入日期", d1_bt),      TASK_COL("生产部转出日期", d1_et),
        TASK_COL("处理时间", d1_ut),            TASK_COL("供应链转入日期", d3_bt),
        TASK_COL("供应链转出日期", d3_et),      TASK_COL("处理时间", d3_ut),
        TASK_COL("研发转入日期", d5_bt),        TASK_COL("研发转出日期", d5_et),
        TASK_COL("处理时间", d5_ut),            TASK_COL("交付转入日期", d4_bt),
        TASK_COL("交付转出日期", d4_et),        TASK_COL("处理时间", d4_ut),
        TASK_COL("保温瓶转入日期", d6_bt),      TASK_COL("保温瓶转出日期", d6_et),
        TASK_COL("处理时间", d6_ut),            TASK_COL("技术转入日期", d7_bt),
        TASK_COL("技术转出日期", d7_et),        TASK_COL("处理时间", d7_ut),
    };
    switch (set) {
        case ExportColumns::Tasks: return tasks_columns();
        case ExportColumns::Collect: return collect;
        case ExportColumns::Steps: return steps;
        case ExportColumns::Transfers: return transfers;
    }
    return tasks_columns();
}

#undef TASK_COL
#undef STEP_COL

bool has_steps(const tark& rec) { return rec.produce_plan_data && !rec.produce_plan_data->empty(); }

// --- the export file ---

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The rows of one export file, after its byte-order mark.
class ExportRows {
public:
    explicit ExportRows(std::FILE* f) : csv_(f) { csv_.bom(); }

    void write(const std::vector<std::string>& row) { csv_.row(row); }

    // A read that failed, at its start or halfway, leaves the byte-order mark alone in the file,
    // whatever went out before it; rows are streamed, so they are taken back from the file.
    void discard() { csv_.rewind_to_bom(); }

    // Write errors are not reported: the client gets whatever the file holds.
    void finish() { csv_.flush(); }

private:
    CsvWriter csv_;
};

struct Plan {
    const char* name;
    Context& ctx;
    ExportRows& out;
    std::vector<std::string> row;  // reused for every row: memory stays flat however many tasks
};

// Runs one read of `plan` and hands each row's record to `each` as it is fetched. A row that
// cannot be read is logged and skipped. False, with the file back to its byte-order mark, when
// the statement failed.
template <class Each>
bool read_plan(Plan& p, const std::string& sql, const db::Params& params, Each each) {
    console(sql);
    try {
        auto rows = p.ctx.db->query(sql, params);
        while (rows.next()) {
            int64_t id = 0;
            std::string time, data;
            try {
                id = rows.i64(0);
                time = rows.text(1);
                data = rows.text(2);
            } catch (const db::ScanError& e) {
                p.ctx.log->error(std::string(p.name) + " scan Error " + e.what());
                continue;
            }
            tark rec = export_record(id, time, data);
            each(rec);
        }
    } catch (const db::Error& e) {
        p.ctx.log->error(std::string(p.name) + " Query err:" + e.what());
        p.out.discard();
        return false;
    }
    return true;
}

std::string select_plan(const Where& w, const char* order) {
    std::string sql = kPlanCols;
    if (!w.empty()) sql += " where " + w.sql;
    return sql + " order by " + order;
}

// The caller's department for the exports that look at it; nullopt (logged) when the user
// record could not be read.
std::optional<int64_t> caller_department(Context& ctx, const char* name, const std::string& user) {
    std::optional<std::string> err;
    const useInfo info = getUserInfo(ctx, user, &err);
    if (err) {
        ctx.log->info(std::string(name) + " getUserInfo err:" + *err);
        return std::nullopt;
    }
    return info.DepartmentId;
}

// The course every export shares: the file named after the request's start time, the caller
// check, and the reply. `rows` writes the header and data rows for a caller who is online.
template <class Req, class Resp, class Rows>
void run_export(Context& ctx, const http::Request& req, http::Response& res, const char* name, Rows rows) {
    const std::string file_name = std::to_string(unix_nanos(ctx.clock->now())) + ".csv";
    Trace t(ctx, name, TraceTo::Console);
    const std::string path = ctx.dir("file") + "/" + file_name;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbe"));
    if (!file) {
        console("open " + path + ": " + std::strerror(errno));
        t.cancel();
        return;
    }
    const auto q = json::decode<Req>(req.body);
    {
        ExportRows out(file.get());
        if (!checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) {
            ctx.log->info("用户" + q.opuser + "不在线");
        } else {
            Plan p{name, ctx, out, {}};
            rows(p, q);
        }
        out.finish();
    }
    Resp resp;
    resp.fileId = file_name;
    res.body = json::encode(resp);
}

void export_steps(Context& ctx, const http::Request& req, http::Response& res, const char* name, StepExport kind,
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

        p.out.write(export_header(ExportColumns::Steps));
        read_plan(p, select_plan(w, "[ID] desc"), w.params, [&](const tark& rec) {
            if (!rec.produce_plan_data) return;
            for (const auto& step : *rec.produce_plan_data) {
                if (!step_exported(kind, range, step)) continue;
                export_step_row(ExportColumns::Steps, rec, step, p.row);
                p.out.write(p.row);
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
        case ExportColumns::Tasks: return tasks;
        case ExportColumns::Collect: return collect;
        case ExportColumns::Steps: return steps;
        case ExportColumns::Transfers: return transfers;
    }
    return tasks;
}

void export_task_row(ExportColumns set, const tark& rec, std::vector<std::string>& row) {
    static const ProduceProcess no_step;
    row.clear();
    for (const Column& c : columns(set))
        if (!c.step) row.push_back(c.cell(rec, no_step));
}

void export_step_row(ExportColumns set, const tark& rec, const ProduceProcess& step, std::vector<std::string>& row) {
    row.clear();
    for (const Column& c : columns(set)) row.push_back(c.cell(rec, step));
}

std::string export_create_time(const std::string& time) {
    // Cutting a shorter text would read past its end; such a row shows no creation time.
    if (time.size() < 19) return {};
    return time.substr(0, 10) + " " + time.substr(11, 8);
}

tark export_record(int64_t id, const std::string& time, const std::string& data) {
    tark rec = decode_tark(data);
    rec.id = id;
    rec.CreateTime = export_create_time(time);
    return rec;
}

void mark_overdue(tark& rec, const std::string& today) {
    const std::string& actual = rec.plan_actual_finished_date;
    const std::string& planned = rec.plan_finished_date;
    if (!actual.empty() && !planned.empty() && actual > planned) rec.overdue = kYes;
    else if (actual.empty() && !planned.empty() && today > planned) rec.overdue = kYes;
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

void exportTark(Context& ctx, const http::Request& req, http::Response& res) {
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
        p.out.write(export_header(ExportColumns::Tasks));
        read_plan(p, select_plan(w, "[ID] desc"), w.params, [&](tark& rec) {
            mark_overdue(rec, today);
            if (!has_steps(rec)) {
                if (q.plan_finished) return;
                export_task_row(ExportColumns::Tasks, rec, p.row);
                p.out.write(p.row);
                return;
            }
            for (const auto& step : *rec.produce_plan_data) {
                if (q.plan_finished && step.p_actual_finished_t.empty()) continue;
                export_step_row(ExportColumns::Tasks, rec, step, p.row);
                p.out.write(p.row);
            }
        });
    });
}

void exportTark_ex(Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "exportTark_ex", StepExport::Finished, false);
}

void export_completed_Tark(Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "export_completed_Tark", StepExport::Finished, true);
}

void export_not_completed_Tark(Context& ctx, const http::Request& req, http::Response& res) {
    export_steps(ctx, req, res, "export_not_completed_Tark", StepExport::Unfinished, true);
}

void export_plan_collect(Context& ctx, const http::Request& req, http::Response& res) {
    run_export<export_plan_collect_req, exportTarkResp>(
        ctx, req, res, "export_plan_collect", [&](Plan& p, const export_plan_collect_req& q) {
            auto did = caller_department(ctx, "export_plan_collect", q.opuser);
            if (!did) return;
            Where w = department_visibility(*did, false);
            w.add(deleted_condition(false));

            // The database keeps only the products with two or more of the department's tasks,
            // so rows stream straight to the file instead of waiting for every count.
            // Product numbers compare byte for byte. SQL Server would take "p1", "P1" and "P1 " for
            // one product: its usual collation ignores case, and every collation ignores trailing
            // blanks, unless a character follows them.
            const std::string product = ctx.db->dialect().kind() == db::Kind::SqlServer
                                            ? "((coalesce([p_id],N'')+N'|') collate Latin1_General_BIN2)"
                                            : "coalesce([p_id],'')";
            std::string sql = std::string(kPlanCols) + " where " + w.sql + " and " + product + " in (select " +
                              product + " from [plan] where " + w.sql + " group by " + product +
                              " having count(*)>=2) order by [p_id] desc";
            db::Params params = w.params;
            params.insert(params.end(), w.params.begin(), w.params.end());

            p.out.write(export_header(ExportColumns::Collect));
            read_plan(p, sql, params, [&](const tark& rec) {
                if (!has_steps(rec)) {
                    export_task_row(ExportColumns::Collect, rec, p.row);
                    p.out.write(p.row);
                    return;
                }
                for (const auto& step : *rec.produce_plan_data) {
                    export_step_row(ExportColumns::Collect, rec, step, p.row);
                    p.out.write(p.row);
                }
            });
        });
}

void export_transfer_history(Context& ctx, const http::Request& req, http::Response& res) {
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

            p.out.write(export_header(ExportColumns::Transfers));
            for (Where* w : {&now_supply, &came_to_production, &left_production}) {
                w->add(created);
                const bool ok = read_plan(p, select_plan(*w, "[ID] desc"), w->params, [&](const tark& rec) {
                    export_task_row(ExportColumns::Transfers, rec, p.row);
                    p.out.write(p.row);
                });
                if (!ok) return;
            }
        });
}

}  // namespace tark::tasks
