/*
 * Serves the product screen's routes over the [sap] table: a page of products with their step
 * columns, adding or updating one product, deletes, the product-number options and the usable
 * steps of a stored plan. The step keys have no member each, so p_sap and post_p_req are read by
 * hand. Their named fields go through a small record and decode_into, then read_step_columns maps
 * each P<n> or P<n>_t key to its column. get_p, post_p and get_p_process_options check the caller
 * with caller_passes before calling their workers. save_product stores the steps as a plan_t JSON
 * text in [data], which list_products and product_steps decode again.
 */
#include "basic_data/products.h"

#include "basic_data/keyed_rows.h"
#include "core/handler.h"
#include "core/list_page.h"
#include "core/query_rows.h"
#include "core/trace.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tark::basic_data {

namespace {

using core::Caller;
using core::LogAt;
using core::Outcome;
using core::TraceTo;
using db::Echo;

constexpr db::Query kProductName{"get_p_info", "select [p_name] from [sap] where [p_id]=?"};
constexpr db::Query kProductPlan{"get_p_process_options", "select [data] from [sap] where [p_id]=?"};
constexpr db::Query kDeleteProduct{"del_p", "delete from [sap] where [ID]=?"};
// The existence check of an added product is the one statement of the product screen not shown.
constexpr db::Query kNumberTaken{"post_p", kProductIdText, Echo::Silent};
// The insert and update texts come from products.h, so the imports run the same statements under
// their own names.
constexpr db::Query kInsertProduct{"post_p", kInsertProductText};
constexpr db::Query kUpdateProduct{"post_p", kUpdateProductText};
// The id options: the condition, when there is one, goes between the two.
constexpr const char* kProductIds = "select [p_id] from [sap] ";
constexpr const char* kProductIdsOrder = "order by ID desc";

// The step column a key names: "P7" is 12, "p7_T" is 13; -1 for any other key. Parsing the key
// instead of searching 70 names gives the same answer as matching exactly, then without case.
int step_column_of(std::string_view key) {
    if (key.size() < 2 || (key[0] != 'P' && key[0] != 'p')) return -1;
    size_t i = 1;
    // The first digit must be 1 to 9, so a leading zero such as "P07" gives -1.
    if (key[i] < '1' || key[i] > '9') return -1;
    int step = 0;
    // Reading stops once the number passes kPlanSteps, so a long run of digits cannot overflow
    // int. The number then fails the range check below.
    while (i < key.size() && is_digit(key[i]) && step <= static_cast<int>(kPlanSteps))
        step = step * 10 + (key[i++] - '0');
    if (step < 1 || step > static_cast<int>(kPlanSteps)) return -1;
    std::string_view rest = key.substr(i);
    // Name columns are the even indexes and time columns the odd ones, so "P1" is 0 and "p35_t" is
    // 2*34+1 = 69.
    if (rest.empty()) return 2 * (step - 1);
    if (rest == "_t" || rest == "_T") return 2 * (step - 1) + 1;
    return -1;
}

// Keys are taken in object order, so when two keys name one column, such as "P1" and "p1", the
// later one wins.
void read_step_columns(json::Node obj, StepColumns& steps) {
    for (size_t i = 0; i < obj.size(); ++i) {
        int col = step_column_of(obj.key_at(i));
        if (col < 0) continue;
        json::Node v = obj.value_at(i);
        // Only string values are stored; a number or null leaves the column as it was.
        if (v.type() == json::Node::Type::String) steps[static_cast<size_t>(col)] = std::string(v.as_string());
    }
}

// The object root of `text`, or nullopt when it is not a JSON object.
std::optional<json::Document> parse_object(std::string_view text) {
    auto doc = json::Document::parse(text);
    // Also answers nullopt for valid JSON whose root is an array or a scalar.
    if (!doc || doc->root().type() != json::Node::Type::Object) return std::nullopt;
    return doc;
}

// The fields of post_p_req that have members of their own.
struct post_p_head {
    std::string opuser;
    std::string opuser_uuid;
    int64_t id = 0;
    std::string p_id;
    std::string p_name;
    int64_t oper_type = 0;
    TARK_JSON_FIELDS(json::F("opuser", &post_p_head::opuser), json::F("opuser_uuid", &post_p_head::opuser_uuid),
                     json::F("id", &post_p_head::id), json::F("p_id", &post_p_head::p_id),
                     json::F("p_name", &post_p_head::p_name), json::F("oper_type", &post_p_head::oper_type))
};

}  // namespace

// Writes every step column, empty ones included, in the order of step_column_keys, after id, p_id
// and p_name.
void write_p_sap(json::Writer& w, const p_sap& p) {
    const auto& keys = step_column_keys();
    w.begin_object();
    w.key("id");
    w.int64(p.ID);
    w.key("p_id");
    w.string(p.P_id);
    w.key("p_name");
    w.string(p.P_name);
    for (size_t i = 0; i < keys.size(); ++i) {
        w.key(keys[i]);
        w.string(p.steps[i]);
    }
    w.end_object();
}

std::string encode_p_sap(const p_sap& p) {
    std::string out;
    json::Writer w(out);
    write_p_sap(w, p);
    return out;
}

bool decode_p_sap(std::string_view text, p_sap& out) {
    auto doc = parse_object(text);
    if (!doc) return false;
    // head starts with out's current values, so a key that is absent or of the wrong type leaves
    // its field as it was. The text is parsed twice: once here for the step keys and once by
    // decode_into.
    p_sap_ref head{out.ID, out.P_id, out.P_name};
    json::decode_into(text, head);
    out.ID = head.ID;
    out.P_id = std::move(head.P_id);
    out.P_name = std::move(head.P_name);
    read_step_columns(doc->root(), out.steps);
    return true;
}

std::string encode_get_p_resp(const get_p_Resp& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("data");
    if (r.data.empty()) {
        w.null();
    } else {
        w.begin_array();
        for (const auto& p : r.data) write_p_sap(w, p);
        w.end_array();
    }
    w.key("total");
    w.int64(r.total);
    w.end_object();
    return out;
}

bool decode_post_p_req(std::string_view text, post_p_req& out) {
    auto doc = parse_object(text);
    if (!doc) return false;
    // Seeded from `out` for the same reason as in decode_p_sap: absent or wrong-typed fields keep
    // their values.
    post_p_head head{out.opuser, out.opuser_uuid, out.id, out.p_id, out.p_name, out.oper_type};
    json::decode_into(text, head);
    out.opuser = std::move(head.opuser);
    out.opuser_uuid = std::move(head.opuser_uuid);
    out.id = head.id;
    out.p_id = std::move(head.p_id);
    out.p_name = std::move(head.p_name);
    out.oper_type = head.oper_type;
    read_step_columns(doc->root(), out.steps);
    return true;
}

db::Where sap_filter(const std::string& p_id, const std::string& p_name) {
    db::Where w;
    db::add_contains(w, "[p_id]", p_id);
    db::add_contains(w, "[p_name]", p_name);
    return w;
}

std::string sap_filter(const std::string& p_id, const std::string& p_name, db::Params& params) {
    db::Where w = sap_filter(p_id, p_name);
    // The filter's values go after the ones already in `params`, so its placeholders must follow
    // the caller's in the SQL.
    params.insert(params.end(), w.params.begin(), w.params.end());
    return w.sql;
}

PInfo get_p_info(const core::Context& ctx, const std::string& p_id) {
    PInfo info;
    // A failed statement answers an empty PInfo, with found false, even when rows were read before
    // the failure.
    if (!core::query_rows(ctx, kProductName, {p_id}, [&](db::Rows& rows) {
            info.name = rows.text(0);
            info.found = true;
        }))
        return {};
    return info;
}

get_p_Resp list_products(const core::Context& ctx, const get_p_Req& q) {
    get_p_Resp resp;
    core::ListQuery lq("get_p", "[sap]", "[ID],[p_id],[p_name],[data]", q.index, q.count, true, core::kShowConsole);
    lq.where = sap_filter(q.p_id, q.p_name);
    core::read_list_page(ctx, lq, resp.total, resp.data, [](db::Rows& r, p_sap& p) {
        p.ID = r.i64(0);
        p.P_id = r.text(1);
        p.P_name = r.text(2);
        // The steps come from the plan JSON in [data], not from columns of the row.
        p.steps = unpack_plan_data(r.text(3));
    });
    return resp;
}

Outcome save_product(const core::Context& ctx, const post_p_req& q) {
    // An update needs the row id; this is checked before any statement runs.
    if (q.oper_type == 2 && q.id == 0) {
        ctx.log->info("post_p sap req id ==0");
        return Outcome::failed();
    }
    if (q.oper_type == 1) {
        // Only an add checks whether the number is taken; any row returned counts as taken and
        // answers 1.
        bool taken = false;
        if (!core::logged(ctx, "post_p get sap cnt err:", LogAt::Error,
                          [&] { taken = ctx.db->query(kNumberTaken, {q.p_id}).next(); }))
            return Outcome::failed();
        if (taken) return Outcome::failed(1);
    }

    plan_t plan;
    plan.P_id = q.p_id;
    plan.P_name = q.p_name;
    // [data] holds number, name and packed steps as one plan_t text, the form product_steps
    // decodes back.
    plan.Process = pack_steps(q.steps);
    const std::string data = json::encode(plan);

    const db::Query* write = nullptr;
    db::Params params;
    if (q.oper_type == 1) {
        write = &kInsertProduct;
        params = {q.p_id, q.p_name, data};
    } else if (q.oper_type == 2) {
        write = &kUpdateProduct;
        params = {q.p_id, q.p_name, data, q.id};
    } else {
        // Any other oper_type fails with nothing written, though the plan text was already built.
        return Outcome::failed();
    }
    // A failed write is logged at Info level, unlike the existence check, which logs at Error.
    if (!core::logged(ctx, "post_p Exec Error: ", LogAt::Info, [&] { ctx.db->exec(*write, params); }))
        return Outcome::failed();
    return Outcome::done();
}

Outcome delete_products(const core::Context& ctx, const del_p_req& q) {
    return core::delete_rows(ctx, kDeleteProduct, q.ids, &p_sap_ref::ID, core::PrintEach::Row);
}

void list_product_ids(const core::Context& ctx, const get_p_id_options_req& q, get_p_id_options_resp& resp) {
    db::Where w;
    db::add_contains(w, "[p_id]", q.p_like_id);
    std::string sql = kProductIds;
    // With p_like_id "A1" this gives "select [p_id] from [sap] where <condition> order by ID
    // desc"; with it empty there is no where clause.
    if (!w.empty()) sql += "where " + w.sql + " ";
    sql += kProductIdsOrder;
    if (!core::query_rows(ctx, db::Query{"get_p_id_options", sql}, w.params,
                          [&](db::Rows& rows) { resp.data.push_back(rows.text(0)); }))
        resp.data.clear();
}

get_p_process_options_resp product_steps(const core::Context& ctx, const std::string& p_id) {
    get_p_process_options_resp resp;
    if (!core::query_rows(ctx, kProductPlan, {p_id}, [&](db::Rows& rows) {
            // Each row replaces the names and appends its steps, so with several rows of one
            // number the steps of all of them pile up.
            plan_t plan = decode_plan(rows.text(0));
            console(json::encode(plan));
            // The names the plan was written with, not the row's current columns.
            resp.p_id = plan.P_id;
            resp.p_name = plan.P_name;
            for (auto& s : usable_steps(plan.Process)) resp.data.push_back(std::move(s));
        }))
        resp = {};
    return resp;
}

void get_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The reply's products carry their 70 step keys, written by hand (encode_get_p_resp).
    core::Trace t(ctx, "get_p", TraceTo::Console);
    auto q = json::decode<get_p_Req>(req.body);
    get_p_Resp resp;
    // A refused caller gets the empty reply: data null and total 0.
    if (core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid)) resp = list_products(ctx, q);
    res.body = encode_get_p_resp(resp);
}

void post_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The request's 70 step keys are read by hand (decode_post_p_req).
    core::Trace t(ctx, "post_p", TraceTo::Console);
    post_p_req q;
    // The decode result is not checked. A body that is not an object leaves q at its defaults, and
    // oper_type 0 then fails in save_product.
    decode_post_p_req(req.body, q);
    post_p_resp resp;
    if (core::caller_passes(ctx, Caller::SysUser, q.opuser, q.opuser_uuid))
        core::apply(save_product(ctx, q), resp);
    else
        core::refuse(resp);
    res.body = json::encode(resp);
}

void del_p(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve<del_p_resp>(ctx, req, res, {"del_p", TraceTo::Console, Caller::SysUser}, delete_products);
}

void get_p_id_options(core::Context& ctx, const http::Request& req, http::Response& res) {
    core::serve(ctx, req, res, {"get_p_id_options", TraceTo::Console, Caller::Online}, list_product_ids);
}

void get_p_process_options(core::Context& ctx, const http::Request& req, http::Response& res) {
    // The reply is printed on the console as well, refusals included.
    core::Trace t(ctx, "get_p_process_options", TraceTo::Console);
    auto q = json::decode<get_p_process_options_req>(req.body);
    get_p_process_options_resp resp;
    if (core::caller_passes(ctx, Caller::Online, q.opuser, q.opuser_uuid)) resp = product_steps(ctx, q.p_id);
    res.body = json::encode(resp);
    // The reply text is printed after it is set, so the console shows exactly what is sent.
    console(res.body);
}

}  // namespace tark::basic_data
