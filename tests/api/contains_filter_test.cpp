// The "contains" filter of the lists of every area: the text goes into the LIKE pattern as typed,
// so "_" matches any one character and "%" any run of them, while "[" and "\" match themselves
// (SQL Server would read "[" as the start of a character class, so it is escaped there and here).
#include <gtest/gtest.h>

#include <string>

#include "support/admin_api.h"

using namespace tark;
using namespace tark::test;

namespace {

struct ContainsFilter : AdminApi {};

TEST_F(ContainsFilter, WildcardsWorkAndTheRestIsLiteralInEveryArea) {
    const struct {
        const char* route;
        const char* field;   // the request's filter text
        const char* insert;  // one row holding the value bound to "?"
    } lists[] = {
        {"/ptark/getUsers", "id",
         "insert into [user] ([username],[role_id],[department_id],[state]) values (?,2,1,'状态1')"},
        {"/ptark/getpUsers", "puser", "insert into [puser] ([pusername],[group_name]) values (?,'g')"},
        {"/ptark/getbUsers", "buser", "insert into [user_buyer] ([username]) values (?)"},
        {"/ptark/get_p", "p_name", "insert into [sap] ([p_id],[p_name],[data]) values ('P',?,'')"},
        {"/ptark/get_pf", "plan_name", "insert into [plan_file] ([p_id],[plan_name]) values ('P',?)"},
        {"/ptark/get_ds", "p_id", "insert into [ds_file] ([p_id],[serial_num]) values (?,'1')"},
        {"/ptark/get_imn", "f_name", "insert into [imn] ([imn_cn],[imn_en]) values (?,'e')"},
        {"/ptark/get_ibase", "p_name", "insert into [ibase] ([p_name_cn],[p_name_en]) values (?,'e')"},
        {"/ptark/get_inspection", "p_name", "insert into [inspection_template] ([p_name],[data]) values (?,'null')"},
        {"/ptark/get_ledger", "p_name",
         "insert into [inspection_report] ([time],[p_name],[inspection_node],[serial],[data]) "
         "values ('2024-05-06 09:00:00',?,'入库','1','{}')"},
        {"/ptark/getPretark", "pid",
         "insert into [pre_plan] ([time],[data],[scan_flag],[del_flag],[p_id]) "
         "values ('2024-05-06 09:00:00','{}',0,0,?)"},
    };
    const char* stored[] = {"PLAN-北", "PLAN_北", "[A]1", "A1", "c:\\x"};
    const struct {
        const char* text;  // as JSON writes it
        int64_t total;
    } cases[] = {
        {"PLAN_北", 2},                              // "_" matches the "-" too
        {"N%北", 2},    {"PLAN-北", 1}, {"[A]", 1},  // not the class of "A", which would find "A1" as well
        {"\\\\", 1},
    };
    for (const auto& l : lists) {
        for (const char* v : stored) app.db().exec(l.insert, {std::string(v)});
        for (const auto& c : cases) {
            auto j = call(l.route, std::string(R"("index":1,"count":10,")") + l.field + R"(":")" + c.text + "\"");
            EXPECT_EQ(j["total"].num(), c.total) << l.route << " " << c.text << ": " << j.text();
            EXPECT_EQ(static_cast<int64_t>(j["data"].size()), c.total) << l.route << " " << c.text;
        }
    }
}

}  // namespace
