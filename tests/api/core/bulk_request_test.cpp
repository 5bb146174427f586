// Bulk routes under hostile bodies: the caller is checked before the list is decoded, and what a
// body may become in memory is bounded, refused with the route's own reply past the bound.
// "[0,0,...]" counts: each 0 would become a whole empty record.
#include <gtest/gtest.h>

#include <string>

#include "basic_data/plan_rules.h"
#include "basic_data/product_import.h"
#include "basic_data/program_files.h"
#include "basic_data/sensor_files.h"
#include "inspection/inspection_records.h"
#include "platform/limits.h"
#include "support/accounts.h"
#include "support/json_view.h"
#include "tasks/tark.h"

using namespace tark;
using namespace tark::test;

namespace {

struct BulkRoute {
    const char* name;
    size_t element_size;      // what one element costs decoded
    const char* table;        // where a decoded element would be written
    const char* path = name;  // the route under /ptark/, when the handler's name is not its path

    std::string url() const { return std::string("/ptark/") + path; }
};

const BulkRoute kRoutes[] = {
    {"importTark", sizeof(tasks::tark), "[plan]"},
    {"importPreTark", sizeof(tasks::tark), "[pre_plan]"},
    {"mul_update_tark_1", sizeof(tasks::tark), "[update_history]"},
    {"import_plan_t", sizeof(basic_data::plan_t), "[sap]"},
    {"import_ibase", sizeof(inspection::ibase), "[ibase]"},
    {"post_inspection", sizeof(inspection::Inspection_info), "[inspection_template]"},
    {"import_p", sizeof(basic_data::p_sap_ref), "[sap]"},
    {"import_ds_file", sizeof(basic_data::ds_info), "[ds_file]"},
    {"import_plan_file", sizeof(basic_data::plan_info), "[plan_file]", "import_pf"},
};

std::string list_of(const char* element, size_t n) {
    std::string out = "[";
    out.reserve(n * (std::char_traits<char>::length(element) + 1) + 2);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += element;
    }
    return out + "]";
}

// Elements just past what the decode bound lets a route make: a body of a few MiB.
std::string past_the_bound(const BulkRoute& r, const char* element = "{}") {
    return list_of(element, limits::kDecodeBound / r.element_size + 1);
}

struct BulkRequests : ::testing::Test {
    TestApp app;
    Caller boss = admin(app);

    int64_t count(const char* table) {
        auto rows = app.db().query(std::string("select count(*) from ") + table);
        return rows.next() ? rows.i64(0) : -1;
    }
    std::string body(const Caller& c, const std::string& list) { return c.body("\"p_name\":\"P\",\"data\":" + list); }
};

TEST_F(BulkRequests, BodiesPastTheBoundAreRefusedWithTheRoutesReply) {
    for (const auto& r : kRoutes) {
        const std::string path = r.url();
        for (const std::string& list : {past_the_bound(r), past_the_bound(r, "0")}) {
            auto reply = J(app.post(path, body(boss, list)).body);
            EXPECT_EQ(reply["r"].num(), -1) << r.name << " " << list.substr(0, 12);
        }
        EXPECT_EQ(count(r.table), 0) << r.name;
        EXPECT_NE(app.log_text().find(std::string("[I] ") + r.name + " request refused: its body decodes to more than"),
                  std::string::npos)
            << r.name;
    }
}

TEST_F(BulkRequests, ACallerWhoFailsTheCheckCostsNoRecords) {
    Caller stranger{"stranger", "not-a-session"};
    for (const auto& r : kRoutes) {
        auto reply = J(app.post(r.url(), body(stranger, past_the_bound(r))).body);
        EXPECT_EQ(reply["r"].num(), -1) << r.name;
    }
    const std::string log = app.log_text();
    EXPECT_EQ(log.find("request refused"), std::string::npos) << log;         // no list was decoded
    EXPECT_NE(log.find("[I] 用户stranger不在线"), std::string::npos) << log;  // the task routes' own refusal
}

TEST_F(BulkRequests, WellFormedListsStillArriveWhole) {
    const std::string bases = R"([{"p_name_cn":"轴","p_ibase_cn":"标准"},{"p_name_cn":"阀","p_ibase_cn":"标准"}])";
    EXPECT_EQ(J(app.post("/ptark/import_ibase", body(boss, bases)).body)["r"].num(), 0);
    EXPECT_EQ(count("[ibase]"), 2);
    EXPECT_EQ(J(app.post("/ptark/import_ibase", body(boss, R"([0,{"p_name_cn":"泵"}])")).body)["r"].num(), 0);
    EXPECT_EQ(count("[ibase]"), 4);  // the 0 stays an empty row, as a wrong-typed value always has
}

}  // namespace
