// The hand-written JSON of a product's 70 step keys, and the decoding of the product request.
#include <gtest/gtest.h>

#include "basic_data/products.h"

namespace tark::basic_data {

TEST(PlanRules, ProductJsonKeysAndDecoding) {
    p_sap p;
    p.ID = 7;
    p.P_id = "A\"1";
    p.P_name = "名";
    p.steps[0] = "车";
    p.steps[69] = "9";
    std::string text = encode_p_sap(p);
    EXPECT_EQ(text.rfind(R"({"id":7,"p_id":"A\"1","p_name":"名","P1":"车","P1_t":"","P2":"")", 0), 0u) << text;
    EXPECT_NE(text.find(R"("P35":"","P35_t":"9"})"), std::string::npos) << text;

    p_sap back;
    ASSERT_TRUE(decode_p_sap(text, back));
    EXPECT_EQ(back.ID, 7);
    EXPECT_EQ(back.P_id, p.P_id);
    EXPECT_EQ(back.steps, p.steps);

    // The request of post_p: keys without regard to case, wrong types and unknown keys ignored.
    post_p_req q;
    q.steps[4] = "kept";
    ASSERT_TRUE(decode_post_p_req(
        R"({"OPUSER":"u","opuser_uuid":"x","ID":"3","p_id":"A","oper_type":2,"p1":"a","P1_T":"1.5","p2":5,)"
        R"("P3":null,"P36":"no","P0":"no","P01":"no","P2_x":"no","P35_t":"z"})",
        q));
    EXPECT_EQ(q.opuser, "u");
    EXPECT_EQ(q.id, 0);  // a text where a number belongs leaves it unset
    EXPECT_EQ(q.oper_type, 2);
    EXPECT_EQ(q.steps[0], "a");
    EXPECT_EQ(q.steps[1], "1.5");
    EXPECT_EQ(q.steps[2], "");
    EXPECT_EQ(q.steps[4], "kept");
    EXPECT_EQ(q.steps[69], "z");
    for (size_t i = 5; i < 69; ++i) EXPECT_EQ(q.steps[i], "") << i;

    post_p_req untouched;
    EXPECT_FALSE(decode_post_p_req("{\"opuser\":\"u\",", untouched));
    EXPECT_FALSE(decode_post_p_req("[]", untouched));
    EXPECT_EQ(untouched.opuser, "");
}

}  // namespace tark::basic_data
