// The routes of the service core: probe, sessions, users and menus, buyers and staff, operation log.
#include "core/area_routes.h"
#include "core/menus.h"
#include "core/operation_log.h"
#include "core/probe.h"
#include "core/sessions.h"
#include "core/staff.h"
#include "core/users.h"

namespace tark::core {

namespace {
using http::Exec;
// Each entry binds a path to its handler, the request body kind and, where given, how the handler
// is run; entries naming no Exec take AreaRoute's default. The test probe, logout and heartbeat
// run Inline, and the operation-log export runs Bulk.
constexpr AreaRoute kRoutes[] = {
    {"/test", test, Body::Json, Exec::Inline},
    {"/ptark/login", Login, Body::Json},
    {"/ptark/loginOut", LoginOut, Body::Json, Exec::Inline},
    {"/ptark/refreshUser", refreshUser, Body::Json, Exec::Inline},
    {"/ptark/getMenu", getMenu, Body::Json},
    {"/ptark/getUsers", getUsers, Body::Json},
    {"/ptark/postUser", postUser, Body::Json},
    {"/ptark/getUserNames", getUserNames, Body::Json},
    {"/ptark/getpUsers", getpUsers, Body::Json},
    {"/ptark/postpUser", postpUser, Body::Json},
    {"/ptark/getbUsers", getbUsers, Body::Json},
    {"/ptark/postbUser", postbUser, Body::Json},
    {"/ptark/add_operation_log", add_operation_log, Body::Json},
    {"/ptark/get_operation_log", get_operation_log, Body::Json},
    {"/ptark/del_operation_log", del_operation_log, Body::Json},
    {"/ptark/get_operation_log_user", get_operation_log_user, Body::Json},
    {"/ptark/export_operation_log", export_operation_log, Body::Json, Exec::Bulk},
};
}  // namespace

// The table is a namespace-scope constant with static storage, so the list handed out refers to
// data that lives as long as the program.
RouteList routes() { return kRoutes; }

}  // namespace tark::core
