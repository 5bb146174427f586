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
constexpr AreaRoute kRoutes[] = {
    {"/test", test, Body::Json, "probe: answers that the server is up", Exec::Inline},
    {"/ptark/login", Login, Body::Json, "log in; answers the session id, role and department"},
    {"/ptark/loginOut", LoginOut, Body::Json, "log out: ends the session", Exec::Inline},
    {"/ptark/refreshUser", refreshUser, Body::Json, "heartbeat of an open page", Exec::Inline},
    {"/ptark/getMenu", getMenu, Body::Json, "the menu of the caller's department and role"},
    {"/ptark/getUsers", getUsers, Body::Json, "page of users (administrators)"},
    {"/ptark/postUser", postUser, Body::Json, "add, update or delete a user (administrators)"},
    {"/ptark/getUserNames", getUserNames, Body::Json, "names of the users of one state"},
    {"/ptark/getpUsers", getpUsers, Body::Json, "page of production-group staff"},
    {"/ptark/postpUser", postpUser, Body::Json, "add, update or delete production-group staff"},
    {"/ptark/getbUsers", getbUsers, Body::Json, "page of buyers"},
    {"/ptark/postbUser", postbUser, Body::Json, "add, update or delete a buyer"},
    {"/ptark/add_operation_log", add_operation_log, Body::Json, "record one user action"},
    {"/ptark/get_operation_log", get_operation_log, Body::Json, "page of the operation log, by user names"},
    {"/ptark/del_operation_log", del_operation_log, Body::Json, "delete one operation-log entry"},
    {"/ptark/get_operation_log_user", get_operation_log_user, Body::Json, "user names in the operation log"},
    {"/ptark/export_operation_log", export_operation_log, Body::Json, "operation log as CSV", Exec::Bulk},
};
}  // namespace

RouteList routes() { return kRoutes; }

}  // namespace tark::core
