// The pure rules of the accounts: the role and department tables.
#include <gtest/gtest.h>

#include "core/users.h"

namespace tark {
namespace {

TEST(AccountRules, RoleIds) {
    // The three known role names map to 1, 3 and 4 by exact match; any other text, including a
    // trailing blank or the empty text, gets 2.
    const std::pair<const char*, int> cases[] = {
        {"管理员", 1}, {"审核员", 3}, {"查询", 4}, {"管理员 ", 2}, {"", 2}, {"操作员", 2}, {"admin", 2},
    };
    for (const auto& [role, id] : cases) EXPECT_EQ(core::role_id_of(role), id) << role;
}

TEST(AccountRules, DepartmentIds) {
    const char* names[] = {"生产", "质检", "供应链", "交付", "研发", "保温瓶", "技术", "生产订单", "质量检验"};
    // The nine names map to 1 to 9 in this order; anything else, even with a trailing blank, gives
    // nullopt.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(core::department_id_of(names[i]), i + 1) << names[i];
    for (const char* other : {"", "入库", "生产 ", "无对应部门", "销售"})
        EXPECT_EQ(core::department_id_of(other), std::nullopt) << other;
}

}  // namespace
}  // namespace tark
