// The pure rules of the menu: the four icons and the groups each user gets.
#include <gtest/gtest.h>

#include <set>

#include "core/menus.h"

namespace tark {
namespace {

// menu_icon maps the letters A to D to pairs of SVG path texts. The first paths differ from letter
// to letter; D uses the same path twice, while A uses two different ones.
TEST(AccountRules, FourDistinctIconsAndTheLogIconRepeatsItsPath) {
    std::set<std::string> firsts;
    for (char c : {'A', 'B', 'C', 'D'}) {
        core::Svg s = core::menu_icon(c);
        EXPECT_FALSE(s.first.empty()) << c;
        EXPECT_FALSE(s.second.empty()) << c;
        EXPECT_EQ(s.first[0], 'M') << c;  // path data begins with a move-to
        firsts.insert(s.first);
    }
    // Four distinct first paths mean no two letters share an icon.
    EXPECT_EQ(firsts.size(), 4u);
    EXPECT_EQ(core::menu_icon('D').first, core::menu_icon('D').second);
    EXPECT_NE(core::menu_icon('A').first, core::menu_icon('A').second);
}

TEST(AccountRules, MenuGroupsCarryTheirIcons) {
    // Builds a useInfo with only the role and department set, the two fields menu_for is tested on
    // here.
    auto user = [](int32_t role, int32_t department) {
        core::useInfo u;
        u.RoleId = role;
        u.DepartmentId = department;
        return u;
    };
    const core::useInfo production_admin = user(1, 1), quality_admin = user(1, 9);
    struct Expect {
        const char* title;
        const char* index;
        char icon;
        size_t items;
    };
    // Compares group by group in order: title, index, both icon paths and item count. Groups and
    // items must also have key equal to index, and groups an empty classname.
    auto check = [](const std::vector<core::GetMenuRespData>& got, std::vector<Expect> want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].title, want[i].title);
            EXPECT_EQ(got[i].index, want[i].index);
            EXPECT_EQ(got[i].key, got[i].index);
            EXPECT_EQ(got[i].classname, "");
            EXPECT_EQ(got[i].svg.first, core::menu_icon(want[i].icon).first) << got[i].title;
            EXPECT_EQ(got[i].svg.second, core::menu_icon(want[i].icon).second) << got[i].title;
            EXPECT_EQ(got[i].items.size(), want[i].items) << got[i].title;
            for (const auto& item : got[i].items) EXPECT_EQ(item.key, item.index);
        }
    };
    // Role 1 in department 1 gets four groups in index order 2, 1, 3, 5, so the list is not sorted
    // by index.
    check(core::menu_for(production_admin), {{"生产计划管理", "2", 'A', 2},
                                             {"用户管理", "1", 'C', 3},
                                             {"基础数据管理", "3", 'B', 3},
                                             {"日志管理", "5", 'D', 1}});
    // The same role in department 9 gets three different groups, with "用户管理" holding one item
    // instead of three.
    check(core::menu_for(quality_admin),
          {{"质量检测管理", "2", 'A', 3}, {"基础数据管理", "3", 'B', 2}, {"用户管理", "1", 'C', 1}});
    // Item indexes are route paths such as "/ledger_out".
    EXPECT_EQ(core::menu_for(quality_admin)[0].items[1].index, "/ledger_out");
    EXPECT_EQ(core::menu_for(production_admin)[3].items[0].index, "/log");
}

}  // namespace
}  // namespace tark
