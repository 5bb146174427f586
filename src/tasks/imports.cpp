#include "tasks/imports.h"

#include <optional>
#include <unordered_map>

#include "core/bulk_request.h"
#include "core/query_rows.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/db/db.h"
#include "platform/db/steps.h"
#include "platform/json/json.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tasks/create.h"
#include "tasks/task_rules.h"
#include "tasks/tasks_state.h"

namespace tark::tasks {

namespace {

enum class Target { Plan, PrePlan };

constexpr const char* kRequiredTask = "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人不可为空！";
constexpr const char* kRequiredPrePlan =
    "计划/项目号,产品编号,数量,需求日期,RDM任务号,交付人,是否附图加工,是否缺料,是否首次加工,是否使用新螺纹规,不可为空！";
constexpr const char* kStateTask = "待分解";
constexpr const char* kStatePrePlan = "待生产部回复加工周期";
// A state naming a material check sends the task to supply chain.
constexpr const char* kMaterialCheck = "核对物料";
constexpr int64_t kMinDemandHours = 72;

constexpr const char* kProductLookup = "select [p_name] from [sap] where [p_id]=?";
constexpr const char* kInsertPlan =
    "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],"
    "[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) "
    "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kInsertPrePlan =
    "insert into [pre_plan] ([time],[month],[data],[scan_flag],[del_flag],[p_id],[p_name],[group_leader],[p_state],"
    "[group_name],[conveyer],[rmd_id],[is_frist_process],[is_img],[is_materials],[is_new_gauge],[start_dept],"
    "[remarks],[task_id],[total_num]) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Outside text in a console line, quoted so that it cannot break the line.
std::string shown(std::string_view s) {
    std::string out;
    json::append_quoted(out, shown_text(s));
    return out;
}

std::vector<std::string> split_slashes(std::string_view date) {
    std::string s(date);
    for (char& c : s)
        if (c == '-') c = '/';
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find('/', start);
        if (p == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// A month or day part as a number written with at least two digits; no number reads as 0.
std::string two_digits(const std::string& part) {
    std::string s = std::to_string(parse_decimal(part).value_or(0));
    if (s.size() < 2) s.insert(0, "0");
    return s;
}

bool missing_required(const tark& r, Target target) {
    if (r.task_id.empty() || r.product_id.empty() || r.total_num.empty() || r.demand_date.empty() || r.rdm_id.empty() ||
        r.conveyer.empty())
        return true;
    return target == Target::PrePlan &&
           (r.is_img.empty() || r.is_materials.empty() || r.is_new_gauge.empty() || r.is_frist_process.empty());
}

// The four fault lists of the check pass.
struct Faults {
    std::string products, rdm, quantities, demand_dates;

    static void add(std::string& list, const std::string& product_id) {
        list += list.empty() ? "产品编号:" : ";产品编号:";
        list += product_id;
    }
    bool any() const { return !products.empty() || !rdm.empty() || !quantities.empty() || !demand_dates.empty(); }
    std::string message() const {
        std::string m;
        if (!products.empty()) m += products + " 不存在，请联系生产管理员添加！";
        if (!rdm.empty()) m += rdm + " RDM任务号只允许1-9999999，请仔细核对！";
        if (!quantities.empty()) m += quantities + " 数量含非数字或大于9999，请仔细核对！";
        if (!demand_dates.empty()) m += demand_dates + " 需求日期必须大于当前日期三天及以上！";
        return m;
    }
};

class Import {
public:
    Import(core::Context& ctx, Target target) : ctx_(ctx), target_(target) {
        name_ = target == Target::Plan ? "importTark" : "importPreTark";
    }

    import_tark_resp run(importTarkReq& q) {
        import_tark_resp resp;
        console(name_ + " rows: " + std::to_string(q.data.size()));
        if (!core::checkUserIfOnline(ctx_, q.opuser, q.opuser_uuid)) {
            ctx_.log->info("用户" + shown_text(q.opuser) + "不在线");
            resp.r = -1;
            return resp;
        }
        std::optional<std::string> err;
        user_ = core::getUserInfo(ctx_, q.opuser, &err);
        if (err) {
            ctx_.log->info(name_ + " getUserInfo err:" + *err);
            resp.r = -1;
            return resp;
        }
        if (q.data.empty()) return resp;
        resp.r = check(q.data, resp.err_text);
        if (resp.r != 0) return resp;
        // Without a visited bit the rows would land where no department list finds them.
        if (department_bit(user_.DepartmentId) == 0) {
            ctx_.log->info(name_ + " 用户" + q.opuser + "的部门编号" + std::to_string(user_.DepartmentId) + "无效");
            resp.r = -1;
            return resp;
        }
        // A failure stops the pass but undoes nothing: the rows before it stay written.
        if (!db::run_steps(*ctx_.db, q.data.size(),
                           [&](size_t i, db::Statements& db) { return write(q.data[i], q.opuser, db); }))
            resp.r = -1;
        return resp;
    }

private:
    // What the check pass found wrong with one row.
    enum Fault : uint8_t { kNoProduct = 1, kBadRdm = 2, kBadQuantity = 4, kEarlyDemand = 8 };

    // The check pass: 0 when every row may be written; otherwise the reply code, with the
    // message in err_text when it is 1. Each row's step only sets what it finds for that row, so
    // that it may run again (see db::run_steps).
    int32_t check(std::vector<tark>& rows, std::string& err_text) {
        std::vector<uint8_t> found(rows.size(), 0);
        int32_t stop = 0;
        db::run_steps(*ctx_.db, rows.size(), [&](size_t i, db::Statements& db) {
            tark& row = rows[i];
            if (missing_required(row, target_)) {
                err_text = target_ == Target::Plan ? kRequiredTask : kRequiredPrePlan;
                stop = 1;
                return false;
            }
            uint8_t f = 0;
            if (!import_quantity_ok(row.total_num)) f |= kBadQuantity;
            if (!row.rdm_id.empty() && !import_rdm_ok(row.rdm_id)) f |= kBadRdm;

            auto name = product_name(db, row.product_id);
            if (!name) {
                stop = -1;
                return false;
            }
            if (!name->has_value() || (*name)->empty())
                f |= kNoProduct;
            else
                row.product_name = **name;

            if (auto midnight = demand_midnight_text(row.demand_date)) {
                const int64_t h = whole_hours_between(instant_of(ctx_.clock->now()), midnight_instant(*midnight));
                console(name_ + " demand date " + shown(*midnight) + " hours ahead: " + std::to_string(h));
                if (h < kMinDemandHours) f |= kEarlyDemand;
            }
            found[i] = f;
            return true;
        });
        if (stop != 0) return stop;
        Faults faults;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (found[i] & kNoProduct) Faults::add(faults.products, rows[i].product_id);
            if (found[i] & kBadRdm) Faults::add(faults.rdm, rows[i].product_id);
            if (found[i] & kBadQuantity) Faults::add(faults.quantities, rows[i].product_id);
            if (found[i] & kEarlyDemand) Faults::add(faults.demand_dates, rows[i].product_id);
        }
        if (!faults.any()) return 0;
        err_text = faults.message();
        return 1;
    }

    // The local midnight a demand date starts, read once per text: the rows of an import mostly
    // share a few dates, and reading a local time consults the zone file each time.
    Instant midnight_instant(const std::string& midnight) {
        auto it = midnights_.find(midnight);
        if (it == midnights_.end()) it = midnights_.emplace(midnight, read_local_time(midnight)).first;
        return it->second;
    }

    // The name of the last product row of that number (nullopt inside when there is none);
    // nullopt when the look-up could not be run.
    std::optional<std::optional<std::string>> product_name(db::Statements& db, const std::string& product_id) {
        std::optional<std::string> name;
        if (!core::query_rows(ctx_, db, name_, kProductLookup, {product_id},
                              [&](db::Rows& rows) { name = rows.text(0); }))
            return std::nullopt;
        console(name_ + " " + kProductLookup + " -> " + (name ? shown(*name) : std::string("no row")));
        return name;
    }

    // The write pass for one row, on a copy of it, so that the step may run again. False when the
    // import must stop.
    bool write(const tark& imported, const std::string& opuser, db::Statements& db) {
        tark row = imported;
        row.rdm_id = without_hashes(row.rdm_id);
        row.demand_date = normalized_demand_date(row.demand_date);
        const int64_t start = user_.DepartmentId;
        const int64_t stay = row.plan_state.find(kMaterialCheck) != std::string::npos ? kSupplyChain : start;
        task_transfer_update_time(*ctx_.clock, kInStock, start, row);
        task_transfer_update_time(*ctx_.clock, start, stay, row);
        const int64_t scan_flag = department_bit(start) | department_bit(stay);
        const char* state = target_ == Target::Plan ? kStateTask : kStatePrePlan;
        row.department_name = user_.Department;
        row.plan_state = state;

        const auto now = ctx_.clock->now();
        const std::string time = time_text(now);
        const int64_t month = month_number(now);
        std::string data = encode_tark(row);
        const char* sql;
        db::Params params;
        if (target_ == Target::Plan) {
            sql = kInsertPlan;
            params = {time,
                      month,
                      std::move(data),
                      start,
                      stay,
                      scan_flag,
                      int32_t{0},
                      row.product_id,
                      row.product_name,
                      std::string(),
                      std::string(state),
                      row.group_name,
                      row.task_id,
                      row.conveyer,
                      row.rdm_id};
        } else {
            sql = kInsertPrePlan;
            params = {time,
                      month,
                      std::move(data),
                      scan_flag,
                      int32_t{0},
                      row.product_id,
                      row.product_name,
                      std::string(),
                      std::string(state),
                      row.group_name,
                      row.conveyer,
                      row.rdm_id,
                      row.is_frist_process,
                      row.is_img,
                      row.is_materials,
                      row.is_new_gauge,
                      user_.Department,
                      row.remarks,
                      row.task_id,
                      row.total_num};
        }
        console(sql);
        NewRow inserted =
            insert_with_newest_id(ctx_, db, sql, params, target_ == Target::Plan ? "[plan]" : "[pre_plan]");
        if (inserted.insert_error) {
            console(name_ + " insert failed: " + *inserted.insert_error);
            ctx_.log->info(name_ + " Exec Error: " + *inserted.insert_error);
            return false;
        }
        if (inserted.scan_error) ctx_.log->info(name_ + " scan Error " + *inserted.scan_error);
        if (inserted.id <= 0) return true;
        const std::string op_time = time_text(ctx_.clock->now());
        try {
            insert_history(db, inserted.id, op_time, opuser, kHistoryImported);
            if (stay != start)
                insert_history(db, inserted.id, op_time, opuser,
                               history_moved(user_.Department, get_department_name_from_did(stay)));
        } catch (const db::Error& e) {
            ctx_.log->info(name_ + " Exec Error: " + e.what());
            return false;
        }
        return true;
    }

    core::Context& ctx_;
    Target target_;
    std::string name_;
    core::useInfo user_;
    std::unordered_map<std::string, Instant> midnights_;
};

void run_import(core::Context& ctx, const http::Request& req, http::Response& res, Target target) {
    const char* name = target == Target::Plan ? "importTark" : "importPreTark";
    core::Trace t(ctx, name, core::TraceTo::Console);
    json::Staged<importTarkReq> in(req.body);
    const auto caller_ok = [&](const importTarkReq& q) {
        return core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid);
    };
    if (!core::decode_for_caller(ctx, name, in, caller_ok) && in.refused()) {
        import_tark_resp resp;
        resp.r = -1;
        res.body = json::encode(resp);
        return;
    }
    // A caller who failed the check meets it again there, with the rule's log line.
    res.body = json::encode(Import(ctx, target).run(in.record()));
}

void template_reply(core::Context& ctx, const http::Request& req, http::Response& res, const char* file) {
    auto q = json::decode<download_template_file_Req>(req.body);
    download_template_file_Resp resp;
    if (core::checkUserIfOnline(ctx, q.opuser, q.opuser_uuid)) resp.fileId = file;
    res.body = json::encode(resp);
}

}  // namespace

bool import_quantity_ok(std::string_view total_num) {
    if (total_num.empty()) return false;
    size_t i = 0;
    while (i + 1 < total_num.size() && total_num[i] == '0') ++i;  // leading zeros do not count
    int64_t v = 0;
    for (size_t k = i; k < total_num.size(); ++k) {
        char c = total_num[k];
        if (!is_digit(c)) return false;
        if (k - i >= 4) return false;  // five significant digits are above 9999
        v = v * 10 + (c - '0');
    }
    return v <= 9999;
}

std::string without_hashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '#') out.push_back(c);
    return out;
}

bool import_rdm_ok(std::string_view rdm_id) {
    auto v = parse_decimal(without_hashes(rdm_id));
    return v && *v >= 1 && *v <= 9999999;
}

std::optional<std::string> demand_midnight_text(std::string_view demand_date) {
    auto parts = split_slashes(demand_date);
    if (parts.size() != 3) return std::nullopt;
    return parts[0] + "-" + two_digits(parts[1]) + "-" + two_digits(parts[2]) + " 00:00:00";
}

std::string normalized_demand_date(std::string_view demand_date) {
    auto parts = split_slashes(demand_date);
    if (parts.size() != 3) return std::string(demand_date);
    return parts[0] + "/" + two_digits(parts[1]) + "/" + two_digits(parts[2]);
}

void importTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    run_import(ctx, req, res, Target::Plan);
}

void importPreTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    run_import(ctx, req, res, Target::PrePlan);
}

void download_template_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "download_template_file", core::TraceTo::Console);
    template_reply(ctx, req, res, kTaskTemplate);
}

void download_pre_template_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::Trace t(ctx, "download_pre_template_file", core::TraceTo::Console);
    template_reply(ctx, req, res, kPrePlanTemplate);
}

}  // namespace tark::tasks
