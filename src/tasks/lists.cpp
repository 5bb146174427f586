/*
 * Serves two paged list routes: the task list, read from [plan], and the pre-plan list, read from
 * [pre_plan]. Both log the size asked for, check the caller, then build one Where from the shared
 * search fields, a creation-date filter (get_time) and the deletion flag, and hand it to
 * core::read_list_page newest first. The task list also limits rows to what the user's department
 * holds or has passed. It decodes each row's stored data into a tark, then sets its action flags,
 * short dates, overdue mark, link colours and program files. The pre-plan list reads plain columns
 * and only rewrites the creation time.
 */
#include "tasks/lists.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "basic_data/basic_data_state.h"
#include "core/handler.h"
#include "core/list_page.h"
#include "core/sessions.h"
#include "core/trace.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tasks/task_rules.h"

namespace tark::tasks {

namespace {

constexpr const char* kLinkSet = "color: #409EFF;";
constexpr const char* kLinkUnset = "color: #C0C4CC;";
// The plan state in which production may update a task in the checked view.
constexpr const char* kStocked = "入库";
// The group filter value that asks for tasks no production group has taken yet.
constexpr const char* kUnassigned = "待分解";

// Always returns at least one piece: empty input gives one empty piece, and adjacent separators
// give empty pieces, e.g. "a//b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// The search fields the task list and the pre-plan list share, in the order both bind them.
void add_search_fields(Where& w, const getTarkReq& q) {
    add_contains(w, "[task_id]", q.sap_id);
    add_contains(w, "[ID]", q.id);
    add_contains(w, "[p_id]", q.pid);
    add_contains(w, "[p_name]", q.pname);
    add_contains(w, "[conveyer]", q.conveyer);
    add_contains(w, "[rmd_id]", q.rdm_id);
}

// A piece that does not parse reads as 0, so "x/5" behaves like "0/5".
int64_t number(std::string_view piece) { return parse_decimal(piece).value_or(0); }

// The remainder takes the sign of v in C++, so each digit is made positive before it is written.
// For -42 the remainders are -2 then -4, giving "42" and then "-42". The 128-bit width holds
// products of two int64 values.
std::string i128_text(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string digits;
    while (v != 0) {
        int d = static_cast<int>(v % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    return negative ? "-" + digits : digits;
}

// One side of a creation-date filter.
struct DateBound {
    enum Kind { None, Month, Day } kind = None;
    int64_t month = 0;  // YYYYMM
    std::string day;    // YYYY-MM-DD
};

// Two pieces "YY/MM" give a month number 200000+YY*100+MM, e.g. "23/5" gives 202305. Three pieces
// "YY/MM/DD" give "2023-05-07" for "23/5/7". Any other count gives None, which adds no condition.
DateBound read_bound(std::string_view piece) {
    auto n = split(piece, '/');
    DateBound b;
    if (n.size() == 2) {
        b.kind = DateBound::Month;
        b.month = held_to_i64(__int128{200000} + __int128{number(n[0])} * 100 + number(n[1]));
    } else if (n.size() == 3) {
        b.kind = DateBound::Day;
        b.day = fmt::format("20{:02}-{:02}-{:02}", number(n[0]), number(n[1]), number(n[2]));
    }
    return b;
}

// A Day bound starts at 00:00:00 here and ends at 23:59:59 in add_upper, so the whole named day is
// included; Month bounds compare [month] inclusively.
void add_lower(Where& w, const DateBound& b) {
    if (b.kind == DateBound::Month)
        w.add("[month]>=?", {b.month});
    else if (b.kind == DateBound::Day)
        w.add("[time]>=?", {b.day + " 00:00:00"});
}

void add_upper(Where& w, const DateBound& b) {
    if (b.kind == DateBound::Month)
        w.add("[month]<=?", {b.month});
    else if (b.kind == DateBound::Day)
        w.add("[time]<=?", {b.day + " 23:59:59"});
}

// "23/5/7" becomes "2023/05/07"; any piece count but three gives nullopt.
std::optional<std::string> range_date(std::string_view part) {
    auto n = split(part, '/');
    if (n.size() != 3) return std::nullopt;
    return fmt::format("20{:02}/{:02}/{:02}", number(n[0]), number(n[1]), number(n[2]));
}

// Drops the century from a stored date, e.g. "2023/05/07" gives "23/05/07"; a text of two
// characters or fewer is kept as it is.
std::string drop_two(const std::string& s) { return s.size() > 2 ? s.substr(2) : s; }

// Both lists: newest first, their statements in the log.
core::ListQuery list_query(const char* name, const char* table, const char* cols, Where w, const getTarkReq& q) {
    core::ListQuery lq;
    lq.name = name;
    lq.table = table;
    lq.cols = cols;
    lq.where = std::move(w);
    lq.index = q.index;
    lq.count = q.count;
    lq.ascending = false;
    lq.show_count = lq.show_page = core::kShowLog;
    return lq;
}

// --- the task list ---

struct PlanListRow {
    // One row of the task page, in the order of the columns selected for [plan].
    int64_t id = 0;
    std::string time;
    std::string data;
    int64_t start = 0;
    int64_t stay = 0;
};

// At most two entries, the process file first, each only when its name is non-empty. A product
// without a cache entry gets an empty list.
std::vector<plan_file_d> program_files(const core::Context& ctx, const std::string& key) {
    std::vector<plan_file_d> out;
    if (auto e = ctx.basic->file_cache.find(key)) {
        if (!e->Plan_process_file.empty()) out.push_back({e->Plan_process_file, e->Filing_time});
        if (!e->Project_file.empty()) out.push_back({e->Project_file, e->P_filing_time});
    }
    return out;
}

// The action flags are chosen in priority order: the checked view, the deleted view, role 1 in
// production, and otherwise the row's departments.
tark list_record(const core::Context& ctx, const getTarkReq& q, const core::useInfo& user, const std::string& today,
                 const PlanListRow& row) {
    tark rec = decode_tark(row.data);
    const int64_t did = user.DepartmentId;

    rec.if_show_del = rec.if_show_update = rec.if_show_del_his = false;
    if (q.if_checked) {
        rec.if_show_update = did == kProduction && rec.plan_state == kStocked;
    } else if (q.if_del) {
        rec.if_show_del_his = true;
    } else if (user.RoleId == 1 && did == kProduction) {
        rec.if_show_del = rec.if_show_update = true;
    } else {
        rec.if_show_del = row.start == row.stay;  // still in the department it started in
        rec.if_show_update = row.stay == did;
    }

    rec.id = row.id;
    // A row without a readable creation time shows none rather than pieces of another text.
    if (row.time.size() >= 19) {
        // "2023-05-07 08:30:00" gives CreateTime "23/05/07" and time "08:30:00".
        rec.CreateTime = row.time.substr(2, 2) + "/" + row.time.substr(5, 2) + "/" + row.time.substr(8, 2);
        rec.time = row.time.substr(11, 8);
    } else {
        rec.CreateTime.clear();
        rec.time.clear();
    }

    rec.plan_dispath_date = drop_two(rec.plan_dispath_date);
    const std::string& actual = rec.plan_actual_finished_date;
    const std::string& planned = rec.plan_finished_date;
    // Compared as text before drop_two shortens the dates, which orders correctly only while both
    // sides share one fixed-width form such as "YYYY/MM/DD", the form today_text writes. When
    // neither case holds, overdue keeps its decoded value.
    if (!actual.empty() && !planned.empty() && actual > planned)
        rec.overdue = kYes;
    else if (actual.empty() && !planned.empty() && today > planned)
        rec.overdue = kYes;

    rec.plan_finished_date = drop_two(rec.plan_finished_date);
    rec.plan_actual_finished_date = drop_two(rec.plan_actual_finished_date);
    rec.promise_date = drop_two(rec.promise_date);
    rec.promised_date = drop_two(rec.promised_date);
    rec.demand_date = drop_two(rec.demand_date);

    rec.flink_color = link_color(!rec.feishu_link.empty());
    rec.redmine_color = link_color(rdm_is_set(rec.rdm_id));

    // The cache is keyed by product number plus a suffix, one list for each suffix.
    rec.f_c = program_files(ctx, rec.product_id + "车");
    rec.f_x = program_files(ctx, rec.product_id + "铣");
    return rec;
}

// The size asked for is logged before the caller is checked, so both lists check it here.
bool admitted(const core::Context& ctx, const getTarkReq& q) {
    // Computed in 128 bits, so a huge index times count is logged exactly instead of overflowing.
    ctx.log->info("query_cnt: " + i128_text(__int128{q.index} * q.count));
    return core::caller_passes(ctx, core::Caller::OnlineLogged, q.opuser, q.opuser_uuid);
}

void list_tasks(const core::Context& ctx, const getTarkReq& q, getTarkResp& resp) {
    if (!admitted(ctx, q)) return;
    core::useInfo user;
    if (core::Outcome read = core::getUserInfo(ctx, q.opuser, user); !read.ok()) {
        ctx.log->info("getTark getUserInfo err:" + read.message.value_or(""));
        return;
    }

    Where w;
    add_search_fields(w, q);
    add_contains(w, "[p_user]", q.product_user);
    w.add(get_time(q.bt));
    if (auto range = get_time_ex(q.promise_date); range.has_range())
        w.add("[promise_date]>=? and [promise_date]<=?", {range.dates[0], range.dates[1]});
    add_contains(w, "[p_state]", q.plan_state);
    // This value asks for rows with no group, null or empty, instead of a contains match.
    if (q.group_name == kUnassigned)
        w.add("([group_name] is null or [group_name]='')");
    else
        add_contains(w, "[group_name]", q.group_name);
    // Without a search field the condition tests only the columns the schema keeps the counts of,
    // so the total costs the same however many tasks the caller's department has seen.
    const bool kept = w.empty();
    // kept has already been read, so the deletion and visibility conditions added from here on do
    // not count as search fields.
    w.add(deleted_condition(q.if_del));
    w.add(department_visibility(user.DepartmentId, q.if_checked));

    std::vector<PlanListRow> rows;
    core::ListQuery lq = list_query("getTark", "[plan]",
                                    "[ID],[time],[data],[start_department_id],[stay_department_id]", std::move(w), q);
    if (kept) lq.kept_counts = "[plan_count]";
    if (!core::read_list_page(ctx, lq, resp.total, rows, [](db::Rows& r, PlanListRow& e) {
            e.id = r.i64(0);
            e.time = r.text(1);
            e.data = r.text(2);
            e.start = r.i64(3);
            e.stay = r.i64(4);
        }))
        return;

    // Read once per page, so every row on it is compared against the same date.
    const std::string today = today_text(ctx);
    resp.data.reserve(rows.size());
    for (const auto& row : rows) resp.data.push_back(list_record(ctx, q, user, today, row));
}

// --- the pre-plan list ---

void list_pre_plans(const core::Context& ctx, const getPreTarkReq& q, getPreTarkResp& resp) {
    if (!admitted(ctx, q)) return;
    Where w;
    add_search_fields(w, q);
    w.add(get_time(q.bt));
    // The checked view keeps only pre-plans that have no promise date yet.
    if (q.if_checked) w.add("[promise_date] is null");
    w.add(deleted_condition(q.if_del));

    core::ListQuery lq =
        list_query("getPretark", "[pre_plan]",
                   "[ID],[time],[p_id],[p_name],[p_state],[group_name],[rmd_id],[promise_date],[conveyer],"
                   "[is_img],[is_materials],[is_frist_process],[is_new_gauge],[start_dept],[task_id],"
                   "[total_num]",
                   std::move(w), q);
    // getPretark shows its statements and its page failures on the console as well.
    lq.show_count = lq.show_page = core::kShowLog | core::kShowConsole;
    lq.errors_on_console = true;
    core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, preTark& e) {
        e.id = r.i64(0);
        auto time = r.opt_text(1);
        // A row with a null creation time is reported to read_list_page as a scan error instead of
        // being shown without a time.
        if (!time) throw db::ScanError("time is null");
        e.CreateTime = normalized_datetime(*time);
        e.product_id = r.text(2);
        e.product_name = r.text(3);
        e.p_state = r.text(4);
        e.group_name = r.text(5);
        e.rdm_id = r.text(6);
        e.promise_date = r.text(7);
        e.conveyer = r.text(8);
        e.is_img = r.text(9);
        e.is_materials = r.text(10);
        e.is_frist_process = r.text(11);
        e.is_new_gauge = r.text(12);
        e.department_name = r.text(13);
        e.task_id = r.text(14);
        e.total_num = r.text(15);
        e.redmine_color = link_color(rdm_is_set(e.rdm_id));
    });
}

// "YYYY-MM-DD?hh:mm:ss" with every field in range, `sep` being the character between date and time.
bool datetime_head(std::string_view s, char sep) {
    // Every field value must fall in range, with day limits by month, so "2024-02-29 10:00:00"
    // passes (leap year) and "2023-02-29 10:00:00" fails. Text after the first 19 characters is
    // left for the caller to check.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') return false;
    const int y = digits_value(s, 0, 4), mo = digits_value(s, 5, 2), d = digits_value(s, 8, 2);
    const int h = digits_value(s, 11, 2), mi = digits_value(s, 14, 2), se = digits_value(s, 17, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return d <= (mo == 2 && leap ? 29 : days[mo - 1]);
}

// Fractional seconds after the seconds field: "." or "," and at least one digit.
size_t skip_fraction(std::string_view s, size_t i) {
    // A "." or "," with no digit after it is not consumed, so i comes back unchanged.
    if (i < s.size() && (s[i] == '.' || s[i] == ',') && i + 1 < s.size() && is_digit(s[i + 1])) {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    return i;
}

}  // namespace

// Splits on "-". One piece is a single month (equality) or a single day (both bounds); two pieces
// are a from-to range whose sides may each be a month or a day, e.g. "23/1-23/3" gives 202301 to
// 202303. Other counts, or pieces of no known form, add nothing.
Where get_time(std::string_view text) {
    Where w;
    auto pieces = split(text, '-');
    if (pieces.size() == 1) {
        DateBound b = read_bound(pieces[0]);
        if (b.kind == DateBound::Month) {
            w.add("[month]=?", {b.month});
        } else if (b.kind == DateBound::Day) {
            add_lower(w, b);
            add_upper(w, b);
        }
    } else if (pieces.size() == 2) {
        add_lower(w, read_bound(pieces[0]));
        add_upper(w, read_bound(pieces[1]));
    }
    return w;
}

// Only three-part pieces count: "23/1/5-23/2/1" gives "2023/01/05" to "2023/02/01", and one piece
// gives the same date twice. Empty text splits into one empty piece and is marked malformed; three
// or more pieces set neither dates nor malformed.
DateRange get_time_ex(std::string_view text) {
    DateRange r;
    auto parts = split(text, '-');
    if (parts.size() == 2) {
        auto from = range_date(parts[0]), to = range_date(parts[1]);
        if (from && to)
            r.dates = {*from, *to};
        else
            r.malformed = true;
    } else if (parts.size() == 1) {
        if (auto d = range_date(parts[0]))
            r.dates = {*d, *d};
        else
            r.malformed = true;
    }
    return r;
}

// The bit test keeps rows whose scan_flag has passed through the department. The checked view
// keeps those it no longer holds; otherwise it keeps those it holds now.
Where department_visibility(int64_t did, bool if_checked) {
    Where w;
    // A bit of 0 makes the first test false for every row: such a department sees nothing.
    w.add(if_checked ? "([scan_flag] & ?)<>0 and [stay_department_id]<>?"
                     : "([scan_flag] & ?)<>0 and [stay_department_id]=?",
          {department_bit(did), did});
    return w;
}

Where deleted_condition(bool if_del) {
    Where w;
    // Under SQL comparison rules a null del_flag satisfies neither form.
    w.add(if_del ? "[del_flag]=1" : "[del_flag]<>1");
    return w;
}

std::string today_text(const core::Context& ctx) { return format_local(ctx.clock->now(), "%Y/%m/%d"); }

std::string shown_date(const std::string& date) { return drop_two(date); }

std::string link_color(bool set) { return set ? kLinkSet : kLinkUnset; }

// Only an RDM number above 9999 counts as set; text that does not parse reads as 0, so it counts
// as unset.
bool rdm_is_set(const std::string& rdm_id) { return parse_decimal(rdm_id).value_or(0) > 9999; }

// Accepts "YYYY-MM-DD hh:mm:ss" with an optional fraction, or the same with "T" followed by "Z" or
// a ±hh:mm offset. It keeps the first 19 characters with a space between date and time, dropping
// the fraction and the offset without shifting the clock. "2023-05-07T08:30:00.5+08:00" gives
// "2023-05-07 08:30:00"; any other text is returned unchanged.
std::string normalized_datetime(const std::string& text) {
    const std::string_view s = text;
    auto rewritten = [&] { return text.substr(0, 10) + " " + text.substr(11, 8); };
    if (datetime_head(s, ' ') && skip_fraction(s, 19) == s.size()) return rewritten();
    if (datetime_head(s, 'T')) {
        size_t i = skip_fraction(s, 19);
        if (i + 1 == s.size() && s[i] == 'Z') return rewritten();
        if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
            const int oh = digits_value(s, i + 1, 2), om = digits_value(s, i + 4, 2);
            if (oh >= 0 && oh <= 23 && om >= 0 && om <= 59) return rewritten();
        }
    }
    return text;
}

// Traced to the log only; the caller check runs inside list_tasks, after the size is logged.
void getTark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"getTark", core::TraceTo::Log}, list_tasks);
}

void getPretark(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"getPretark", core::TraceTo::Log}, list_pre_plans);
}

}  // namespace tark::tasks
