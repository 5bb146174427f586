#include "tasks/imports.h"

#include <map>
#include <optional>
#include <unordered_map>

#include "core/bulk_request.h"
#include "core/handler.h"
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

using core::Caller;
using core::Outcome;
using core::TraceTo;
using db::Echo;

// The console shows each look-up with what it found, so the import prints it itself.
constexpr db::Query kProductLookup{"", "select [p_name] from [sap] where [p_id]=?", Echo::Silent};
constexpr db::Query kInsertPlan{
    "importTark",
    "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],"
    "[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) "
    "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"};
constexpr db::Query kInsertPrePlan{
    "importPreTark",
    "insert into [pre_plan] ([time],[month],[data],[scan_flag],[del_flag],[p_id],[p_name],[group_leader],[p_state],"
    "[group_name],[conveyer],[rmd_id],[is_frist_process],[is_img],[is_materials],[is_new_gauge],[start_dept],"
    "[remarks],[task_id],[total_num]) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"};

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

// The rows as the body holds them: each is decoded when a pass reaches it, so the import holds the
// body and a few bytes per row, never a record per row.
using ImportBody = json::StagedList<importTarkReq, tark>;

class Import {
public:
    Import(core::Context& ctx, Target target) : ctx_(ctx), target_(target) {
        name_ = target == Target::Plan ? "importTark" : "importPreTark";
    }

    // `caller_ok`: whether the caller passed the check on the request's head (a refusal is
    // logged there).
    Outcome run(const importTarkReq& q, const ImportBody& rows, bool caller_ok) {
        console(name_ + " rows: " + std::to_string(rows.size()));
        if (!caller_ok) return Outcome::failed();
        if (Outcome read = core::getUserInfo(ctx_, q.opuser, user_); !read.ok()) {
            ctx_.log->info(name_ + " getUserInfo err:" + read.message.value_or(""));
            return Outcome::failed();
        }
        if (rows.size() == 0) return Outcome::done();
        if (Outcome checked = check(rows); !checked.ok()) return checked;
        // Without a visited bit the rows would land where no department list finds them.
        if (department_bit(user_.DepartmentId) == 0) {
            ctx_.log->info(name_ + " 用户" + q.opuser + "的部门编号" + std::to_string(user_.DepartmentId) + "无效");
            return Outcome::failed();
        }
        // A failure stops the pass but undoes nothing: the rows before it stay written.
        if (!db::run_steps(*ctx_.db, rows.size(),
                           [&](size_t i, db::Statements& db) { return write(rows, i, q.opuser, db); }))
            return Outcome::failed();
        return Outcome::done();
    }

    // A row that alone would pass the decode bound: the request is refused as a body past it is.
    bool refused() const { return refused_; }

private:
    // What the check pass found wrong with one row.
    enum Fault : uint8_t { kNoProduct = 1, kBadRdm = 2, kBadQuantity = 4, kEarlyDemand = 8 };

    // The check pass: done when every row may be written; otherwise the reply code, with the
    // message when it is 1. Each row's step only sets what it finds for that row, so that it may
    // run again (see db::run_steps). What the write pass needs of it is kept per row: the product
    // name found (an index into the names found), and for a faulty row its product number.
    Outcome check(const ImportBody& rows) {
        std::vector<uint8_t> found(rows.size(), 0);
        names_of_.assign(rows.size(), 0);
        std::map<size_t, std::string> faulty;
        Outcome stop;
        db::run_steps(*ctx_.db, rows.size(), [&](size_t i, db::Statements& db) {
            tark row;
            if (!rows.element(i, row)) {
                refused_ = true;
                stop = Outcome::failed();
                return false;
            }
            if (missing_required(row, target_)) {
                stop = Outcome::failed(1, target_ == Target::Plan ? kRequiredTask : kRequiredPrePlan);
                return false;
            }
            uint8_t f = 0;
            if (!import_quantity_ok(row.total_num)) f |= kBadQuantity;
            if (!row.rdm_id.empty() && !import_rdm_ok(row.rdm_id)) f |= kBadRdm;

            auto name = product_name(db, row.product_id);
            if (!name) {
                stop = Outcome::failed();
                return false;
            }
            if (!name->has_value() || (*name)->empty())
                f |= kNoProduct;
            else
                names_of_[i] = name_index(**name);

            if (auto midnight = demand_midnight_text(row.demand_date)) {
                const int64_t h = whole_hours_between(instant_of(ctx_.clock->now()), midnight_instant(*midnight));
                console(name_ + " demand date " + shown(*midnight) + " hours ahead: " + std::to_string(h));
                if (h < kMinDemandHours) f |= kEarlyDemand;
            }
            found[i] = f;
            if (f)
                faulty[i] = row.product_id;
            else
                faulty.erase(i);
            return true;
        });
        if (!stop.ok()) return stop;
        Faults faults;
        for (const auto& [i, product_id] : faulty) {
            if (found[i] & kNoProduct) Faults::add(faults.products, product_id);
            if (found[i] & kBadRdm) Faults::add(faults.rdm, product_id);
            if (found[i] & kBadQuantity) Faults::add(faults.quantities, product_id);
            if (found[i] & kEarlyDemand) Faults::add(faults.demand_dates, product_id);
        }
        if (!faults.any()) return Outcome::done();
        return Outcome::failed(1, faults.message());
    }

    // The rows of an import mostly name a few products: each name found is kept once.
    uint32_t name_index(const std::string& name) {
        auto [it, fresh] = name_at_.emplace(name, static_cast<uint32_t>(names_.size()));
        if (fresh) names_.push_back(name);
        return it->second;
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
        if (!core::query_rows(ctx_, db, kProductLookup.as(name_), {product_id},
                              [&](db::Rows& rows) { name = rows.text(0); }))
            return std::nullopt;
        console(name_ + " " + std::string(kProductLookup.text) + " -> " +
                (name ? shown(*name) : std::string("no row")));
        return name;
    }

    // The write pass for row i, decoded afresh from the body, so that the step may run again. False
    // when the import must stop.
    bool write(const ImportBody& rows, size_t i, const std::string& opuser, db::Statements& db) {
        tark row;
        if (!rows.element(i, row)) return false;  // the check pass read it within the bound
        row.product_name = names_[names_of_[i]];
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
        const db::Query* insert;
        db::Params params;
        if (target_ == Target::Plan) {
            insert = &kInsertPlan;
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
            insert = &kInsertPrePlan;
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
        NewRow inserted =
            insert_with_newest_id(ctx_, db, *insert, params, target_ == Target::Plan ? "[plan]" : "[pre_plan]");
        if (inserted.insert_error) {
            console(name_ + " insert failed: " + *inserted.insert_error);
            ctx_.log->info(name_ + " Exec Error: " + *inserted.insert_error);
            return false;
        }
        if (inserted.scan_error) ctx_.log->info(name_ + " scan Error " + *inserted.scan_error);
        if (inserted.id <= 0) return true;
        const std::string op_time = time_text(ctx_.clock->now());
        return core::logged(ctx_, name_ + " Exec Error: ", core::LogAt::Info, [&] {
            insert_history(db, inserted.id, op_time, opuser, kHistoryImported);
            if (stay != start)
                insert_history(db, inserted.id, op_time, opuser,
                               history_moved(user_.Department, get_department_name_from_did(stay)));
        });
    }

    core::Context& ctx_;
    Target target_;
    std::string name_;
    core::useInfo user_;
    std::unordered_map<std::string, Instant> midnights_;
    std::vector<uint32_t> names_of_;  // per row: its product's name in names_
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> name_at_;
    bool refused_ = false;
};

// The imports keep their own course: the rows received are printed on the console whether or
// not the caller passed, so the check on the head is answered inside the import.
void run_import(core::Context& ctx, const http::Request& req, http::Response& res, Target target) {
    const char* name = target == Target::Plan ? "importTark" : "importPreTark";
    core::Trace t(ctx, name, TraceTo::Console);
    ImportBody in(req.body, "data");
    bool caller_ok = false;
    const bool whole = core::decode_for_caller(ctx, name, in, [&](const importTarkReq& q) {
        return caller_ok = core::caller_passes(ctx, Caller::OnlineLogged, q.opuser, q.opuser_uuid);
    });
    import_tark_resp resp;
    if (!whole && in.refused()) {
        core::refuse(resp);
    } else {
        Import import(ctx, target);
        const Outcome done = import.run(in.record(), in, caller_ok);
        if (import.refused()) {
            core::log_decode_refusal(ctx, name);
            core::refuse(resp);
        } else {
            core::apply(done, resp);
        }
    }
    res.body = json::encode(resp);
}

void task_template(core::Context&, const download_template_file_Req&, download_template_file_Resp& resp) {
    resp.fileId = kTaskTemplate;
}

void pre_plan_template(core::Context&, const download_template_file_Req&, download_template_file_Resp& resp) {
    resp.fileId = kPrePlanTemplate;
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
    core::serve(ctx, req, res, {"download_template_file", TraceTo::Console, Caller::Online}, task_template);
}

void download_pre_template_file(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"download_pre_template_file", TraceTo::Console, Caller::Online}, pre_plan_template);
}

}  // namespace tark::tasks
