// The route table: every route the API serves, in one list. Each handler belongs to its area's
// file; this list only says which path reaches which handler and where it runs.
#include "app.h"
#include "basic_data/product_import.h"
#include "basic_data/products.h"
#include "core/probe.h"
#include "core/sessions.h"
#include "platform/http/http.h"
#include "tasks/create.h"
#include "tasks/imports.h"

namespace tark {

namespace {
using http::Exec;

template <class Fn>
http::Handler bind(Context& ctx, Fn fn) {
    return [&ctx, fn](const http::Request& req, http::Response& res) { fn(ctx, req, res); };
}
}  // namespace

void App::register_routes() {
    auto& r = *router_;
    auto& c = ctx_;
    r.add("/test", bind(c, test), Exec::Inline);  // probe: no database, answered on the I/O thread
    r.add("/ptark/login", bind(c, Login));
    r.add("/ptark/loginOut", bind(c, LoginOut), Exec::Inline);
    // The heartbeat never waits for the database, so a busy database logs nobody out.
    r.add("/ptark/refreshUser", bind(c, refreshUser), Exec::Inline);
    void getMenu(Context&, const http::Request&, http::Response&);
    void getUsers(Context&, const http::Request&, http::Response&);
    void postUser(Context&, const http::Request&, http::Response&);
    void getUserNames(Context&, const http::Request&, http::Response&);
    void getpUsers(Context&, const http::Request&, http::Response&);
    void postpUser(Context&, const http::Request&, http::Response&);
    void getbUsers(Context&, const http::Request&, http::Response&);
    void postbUser(Context&, const http::Request&, http::Response&);
    void add_operation_log(Context&, const http::Request&, http::Response&);
    void get_operation_log(Context&, const http::Request&, http::Response&);
    void del_operation_log(Context&, const http::Request&, http::Response&);
    void get_operation_log_user(Context&, const http::Request&, http::Response&);
    void export_operation_log(Context&, const http::Request&, http::Response&);
    r.add("/ptark/getMenu", bind(c, getMenu));
    r.add("/ptark/getUsers", bind(c, getUsers));
    r.add("/ptark/postUser", bind(c, postUser));

    r.add("/ptark/getUserNames", bind(c, getUserNames));
    r.add("/ptark/getpUsers", bind(c, getpUsers));
    r.add("/ptark/postpUser", bind(c, postpUser));
    r.add("/ptark/getbUsers", bind(c, getbUsers));
    r.add("/ptark/postbUser", bind(c, postbUser));

    r.add("/ptark/add_operation_log", bind(c, add_operation_log));
    r.add("/ptark/get_operation_log", bind(c, get_operation_log));
    r.add("/ptark/del_operation_log", bind(c, del_operation_log));
    r.add("/ptark/get_operation_log_user", bind(c, get_operation_log_user));
    r.add("/ptark/export_operation_log", bind(c, export_operation_log));

    // Tasks entering the system: creation, the two imports and their templates.
    r.add("/ptark/addtark", bind(c, tasks::addTark));
    r.add("/ptark/importTark", bind(c, tasks::importTark));
    r.add("/ptark/importPreTark", bind(c, tasks::importPreTark));
    r.add("/ptark/download_template_file", bind(c, tasks::download_template_file));
    r.add("/ptark/download_pre_template_file", bind(c, tasks::download_pre_template_file));

    // The product master, its imports and its export.
    r.add("/ptark/get_p", bind(c, get_p));
    r.add("/ptark/post_p", bind(c, post_p));
    r.add("/ptark/del_p", bind(c, del_p));
    r.add("/ptark/get_p_id_options", bind(c, get_p_id_options));
    r.add("/ptark/get_p_process_options", bind(c, get_p_process_options));
    r.add("/ptark/import_plan_t", bind(c, import_plan_t));
    r.add("/ptark/import_p", bind(c, import_p));
    r.add("/ptark/export_sap", bind(c, export_sap));
}

}  // namespace tark
