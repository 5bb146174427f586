// The product export reads stored plans straight off their text; whatever the text, it must give
// what decoding the text as a plan and unpacking its steps gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "basic_data/plan_rules.h"

namespace tark::basic_data {
namespace {

StepColumns by_decoding(const std::string& t) { return unpack_steps(decode_plan(t).Process); }

TEST(PlanScan, AgreesWithDecodingOnHandPickedTexts) {
    const std::string texts[] = {
        R"({"id":12,"p_id":"P1","p_name":"轴承","process":["车","1.5","1","铣","2","0","磨","3","1"]})",
        R"( { "process" : [ "a" , "1" , "1" ] , "id" : -3 } )",
        R"({"process":["a\"q\\b\/c\n\t\u00e9\u4e2d\u003c","1","1"]})",  // escapes in a step name
        R"({"process":["a","1","1","b","2"]})",                         // an incomplete last triple
        R"({"process":["a","1","1"],"p_id":{"x":[1,2,{"y":null}]},"z":[true,false]})",
        R"({"process":["a","1","1"],"id":1.5e3})",  // numbers the scan leaves alone
        R"({"process":["a","1","1"],"id":123456789012345678901})",
        R"({"process":["\ud83d\ude00","1","1"]})",                    // a surrogate pair
        R"({"process":["\ud83d","1","1"]})",                          // a lone surrogate
        R"({"process":["a","1","1"],"pro\u0063ess":["b","2","1"]})",  // an escaped key
        R"({"process":["a","1","1"],"Process":["b","2","1"]})",
        R"({"process":"abc"})",
        R"({"process":null,"id":1})",
        R"({"process":["a","1","1"],})",
        R"({"process":["a","1","1"]}x)",
        R"({"process":["a","1","1"])",
        "{\"process\":[\"a\x01\",\"1\",\"1\"]}",
        "{\"process\":[\"\xff\xfe\",\"1\",\"1\"]}",  // bytes that are no UTF-8
        R"({"id":01,"process":["a","1","1"]})",
        R"({"id":-,"process":["a","1","1"]})",
        R"({"process":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["deep"]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"1","1"]})",
        R"("just a text")",
        "",
        "   ",
        "{}",
    };
    for (const auto& t : texts) EXPECT_EQ(unpack_plan_data(t), by_decoding(t)) << t;

    // 40 steps: the walk ends after the 35th.
    std::string many = R"({"process":[)";
    for (int s = 1; s <= 40; ++s) many += (s > 1 ? "," : "") + ("\"s" + std::to_string(s) + "\",\"1\",\"1\"");
    many += "]}";
    EXPECT_EQ(unpack_plan_data(many), by_decoding(many));
    EXPECT_EQ(unpack_plan_data(many)[68], "s35");
}

// Texts cut and changed at random places: every answer must be decoding's, however malformed.
TEST(PlanScan, AgreesWithDecodingOnDamagedTexts) {
    const std::string base =
        R"({"id":7,"p_id":"P\"7","p_name":"名","process":["车","1.5","1","铣","2","0","磨\u4e2d","3","1",null,"4","1"],"x":[{"a":true}]})";
    const char pieces[] = "{}[],:\"\\ 01-eu";
    std::mt19937 rng(20240506);
    StepColumns reused;
    for (int round = 0; round < 4000; ++round) {
        std::string t = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % (t.size() + 1);
            switch (rng() % 3) {
                case 0:
                    t.insert(at, 1, pieces[rng() % (sizeof pieces - 1)]);
                    break;
                case 1:
                    if (at < t.size()) t.erase(at, 1);
                    break;
                default:
                    t.resize(at);
                    break;
            }
        }
        unpack_plan_data(t, reused);  // the reused columns must not keep texts of an earlier row
        ASSERT_EQ(reused, by_decoding(t)) << t;
    }
}

// The export's in-place unpacking must read a stored text exactly as decoding it as a plan does.
TEST(PlanRules, UnpackDataAgreesWithPlanDecoding) {
    const char* texts[] = {
        R"({"process":["a","1","1","b","2","0","c","3","1"]})",
        R"({"Process":["a","1","1"],"PROCESS":["b","2","1"]})",  // the later key wins
        R"({"process":["a","1","1"],"process":5})",              // a value that is no list leaves it
        R"({"process":["a","1","1"],"process":null})",           // null empties it
        R"({"process":[1,"2","1","b",null,"1","c","3",true]})",  // an element that is no text reads as ""
        R"({"process":["a","1","1"]} trailing)",
        R"({"proces":["a","1","1"]})",
        R"(["a","1","1"])",
        "",
    };
    for (const char* t : texts) EXPECT_EQ(unpack_plan_data(t), unpack_steps(decode_plan(t).Process)) << t;
    EXPECT_EQ(unpack_plan_data(R"({"PROCESS":["b","2","1"]})")[0], "b");
}

}  // namespace
}  // namespace tark::basic_data
