#include "core/menus.h"
#include "core/handler.h"

#include <initializer_list>
#include <utility>

#include "core/sessions.h"
#include "core/trace.h"
#include "platform/json/record.h"

namespace tark::core {

Svg menu_icon(char which) {
    switch (which) {
        case 'A':  // a clipboard with lines: plans and ledgers
            return {
                "M9 3h6a1 1 0 0 1 1 1v1h2a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1h2V4a1 1 0 0 1 1-1z",
                "M8 10h8M8 14h8M8 18h5"};
        case 'B':  // a database cylinder
            return {"M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z",
                    "M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"};
        case 'C':  // a person
            return {"M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z", "M4 21v-1a6 6 0 0 1 6-6h4a6 6 0 0 1 6 6v1"};
        default:  // 'D', a page with a folded corner and lines: the log
            return {"M6 2h9l5 5v15H6zM14 2v6h6M9 13h8M9 17h8", "M6 2h9l5 5v15H6zM14 2v6h6M9 13h8M9 17h8"};
    }
}

namespace {

GetMenuRespData group(const char* title, const char* number, char icon,
                      std::initializer_list<std::pair<const char*, const char*>> entries) {
    GetMenuRespData g;
    g.title = title;
    g.svg = menu_icon(icon);
    g.index = g.key = number;
    for (const auto& [t, path] : entries) g.items.push_back({t, path, path});
    return g;
}

}  // namespace

std::vector<GetMenuRespData> get_menu_9(const useInfo& u) {
    std::vector<GetMenuRespData> out;
    out.push_back(group("质量检测管理", "2", 'A',
                        {{"入库检验台账", "/ledger"}, {"出库检验台账", "/ledger_out"}, {"退库检验台账", "/ledger_r"}}));
    if (u.RoleId == 1) {
        out.push_back(group("基础数据管理", "3", 'B', {{"产品检测依据管理", "/ibase"}, {"产品检测项管理", "/tpm"}}));
        out.push_back(group("用户管理", "1", 'C', {{"用户信息", "/user"}}));
    }
    return out;
}

std::vector<GetMenuRespData> menu_for(const useInfo& u) {
    if (u.DepartmentId == 9) return get_menu_9(u);
    std::vector<GetMenuRespData> out;
    out.push_back(group("生产计划管理", "2", 'A', {{"生产计划", "/scb"}, {"生产前置计划", "/pre"}}));
    // Administration belongs to the administrators of production alone.
    if (u.RoleId == 1 && u.DepartmentId == 1) {
        out.push_back(group("用户管理", "1", 'C',
                            {{"用户信息", "/user"}, {"生产人员录入", "/puser"}, {"采购人员录入", "/buser"}}));
        out.push_back(group("基础数据管理", "3", 'B',
                            {{"产品信息管理", "/base_data"}, {"程序文件管理", "/pf"}, {"定向传感器数据", "/ds"}}));
        out.push_back(group("日志管理", "5", 'D', {{"用户日志", "/log"}}));
    }
    return out;
}

namespace {

// The menu of a logged-in user: none when the user's record could not be read.
void menu_of(const Context& ctx, const GetMenuReq& q, GetMenuResp& resp) {
    if (!checkUserIfOnline(ctx, q.username, q.uuid)) return;
    useInfo u;
    if (!getUserInfo(ctx, q.username, u).ok()) return;
    resp.data = menu_for(u);
}

}  // namespace

// The request names its caller by `username` and `uuid`, not as the common form reads it.
void getMenu(Context& ctx, const http::Request& req, http::Response& res) {
    serve(ctx, req, res, {"getMenu", TraceTo::Log}, menu_of);
}

}  // namespace tark::core
