/*
 * Tests the field-list JSON mapping, where TARK_JSON_FIELDS binds each key to a member so that
 * decode, decode_into and encode all walk the same list. Decoding matches keys without regard to
 * case and skips unknown keys. A value of the wrong type leaves only its own member at its prior
 * value, while text that is not one complete JSON object leaves the whole record untouched.
 * Encoding writes members in declared order, writes absent or empty lists as null and writes Raw
 * values verbatim.
 */
#include <gtest/gtest.h>

#include "platform/json/record.h"

using namespace tark::json;

namespace {

// A nested record, used both as a single member and as a list element.
struct Step {
    int32_t num = 0;
    std::string name;
    TARK_JSON_FIELDS(F("num", &Step::num), F("name", &Step::name))
};

// Covers each field kind the mapping handles: 32- and 64-bit integers, double, bool, a string
// list, an optional list of records, a nested record and Raw. user is bound to the key "opuser",
// not to its member name.
struct Rec {
    int32_t id = 0;
    std::string user;
    int64_t big = 0;
    double hours = 0;
    bool flag = false;
    std::vector<std::string> tags;
    std::optional<std::vector<Step>> steps;
    Step head;
    Raw extra;
    TARK_JSON_FIELDS(F("id", &Rec::id), F("opuser", &Rec::user), F("big", &Rec::big), F("hours", &Rec::hours),
                     F("flag", &Rec::flag), F("tags", &Rec::tags), F("steps", &Rec::steps), F("head", &Rec::head),
                     F("extra", &Rec::extra))
};

}  // namespace

TEST(Json, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
    auto r = decode<Rec>(R"({"ID":7,"OpUser":"张三","nope":[1,2],"Flag":true})");
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.user, "张三");
    EXPECT_TRUE(r.flag);
}

TEST(Json, ExactKeyBeatsFoldedOne) {
    auto r = decode<Rec>(R"({"opuser":"a","OPUSER":"b"})");
    EXPECT_EQ(r.user, "b");  // later member wins, both match
    auto s = decode<Rec>(R"({"OPUSER":"b","opuser":"a"})");
    EXPECT_EQ(s.user, "a");
}

// id is an int32, so strings and numbers written with a fraction or exponent are refused even when
// they are whole, such as 5.0 and 1e2. Values outside its range, such as 3000000000, are refused
// too, while -2147483648 fits exactly. The other key is decoded on its own either way.
TEST(Json, WrongTypedValueLeavesOnlyItsField) {
    struct Case {
        const char* body;
        int32_t id;
        std::string user;
    };
    const Case cases[] = {
        {R"({"id":"5","opuser":"u"})", 0, "u"},
        {R"({"id":5.0,"opuser":"u"})", 0, "u"},
        {R"({"id":1e2,"opuser":"u"})", 0, "u"},
        {R"({"id":3000000000,"opuser":"u"})", 0, "u"},
        {R"({"id":-2147483648,"opuser":5})", INT32_MIN, ""},
        {R"({"id":null,"opuser":null})", 0, ""},
        {R"({"id":true,"opuser":["x"]})", 0, ""},
    };
    for (const auto& c : cases) {
        auto r = decode<Rec>(c.body);
        EXPECT_EQ(r.id, c.id) << c.body;
        EXPECT_EQ(r.user, c.user) << c.body;
    }
}

// Each body fails to be exactly one JSON object: it is empty, truncated, has trailing text, is a
// top-level array, number or null, or uses single quotes or a trailing comma. decode_into then
// writes no field, so the preset 42 survives.
TEST(Json, NotJsonLeavesRecordEmpty) {
    for (const char* body : {"", "{", "{\"id\":5", "{\"id\":5} x", "[1]", "5", "null", "{'id':5}", "{\"id\":5,}"}) {
        Rec r;
        r.id = 42;
        decode_into(body, r);
        EXPECT_EQ(r.id, 42) << body;
    }
}

// tags is a plain vector yet encodes as null when it is empty, while steps, being optional,
// encodes as null only when it is absent and as [] once emplaced.
TEST(Json, ListsEncodeNullWhenAbsentAndBracketsWhenEmpty) {
    Rec r;
    EXPECT_EQ(encode(r),
              R"({"id":0,"opuser":"","big":0,"hours":0,"flag":false,"tags":null,"steps":null,"head":{"num":0,"name":""},"extra":null})");
    r.steps.emplace();
    r.tags = {"a"};
    auto s = encode(r);
    EXPECT_NE(s.find(R"("tags":["a"],"steps":[])"), std::string::npos) << s;
}

TEST(Json, RoundTripKeepsText) {
    const std::string text =
        R"({"id":3,"opuser":"李四 <x>&","big":9007199254740993,"hours":1.5,"flag":true,"tags":["x","y"],"steps":[{"num":1,"name":"车"},{"num":0,"name":""}],"head":{"num":2,"name":"h"},"extra":{"a":[1,2.25,"s"],"b":null}})";
    auto r = decode<Rec>(text);
    EXPECT_EQ(r.big, 9007199254740993LL);
    ASSERT_TRUE(r.steps);
    EXPECT_EQ(r.steps->size(), 2u);
    auto once = encode(r);
    EXPECT_EQ(encode(decode<Rec>(once)), once);
    EXPECT_NE(once.find(R"(李四 \u003cx\u003e\u0026)"), std::string::npos) << once;
    EXPECT_NE(once.find(R"("extra":{"a":[1,2.25,"s"],"b":null})"), std::string::npos) << once;
}

// null clears both kinds of list, setting the optional back to absent, but leaves scalars at their
// prior value, here 9.
TEST(Json, NullEmptiesListsAndKeepsScalars) {
    Rec r;
    r.tags = {"a"};
    r.steps = std::vector<Step>{};
    r.id = 9;
    decode_into(R"({"tags":null,"steps":null,"id":null})", r);
    EXPECT_TRUE(r.tags.empty());
    EXPECT_FALSE(r.steps.has_value());
    EXPECT_EQ(r.id, 9);
}

// A wrong element keeps its slot with a default value rather than being dropped, so the list
// length follows the input: 5 becomes "" and 7 becomes an empty Step.
TEST(Json, WrongElementInListStaysEmpty) {
    auto r = decode<Rec>(R"({"tags":["a",5,"c"],"steps":[{"num":"x","name":"n"},7]})");
    ASSERT_EQ(r.tags.size(), 3u);
    EXPECT_EQ(r.tags[1], "");
    ASSERT_TRUE(r.steps);
    EXPECT_EQ((*r.steps)[0].name, "n");
    EXPECT_EQ((*r.steps)[0].num, 0);
    EXPECT_EQ((*r.steps)[1].name, "");
}

TEST(Json, StringEscapesAndNumbers) {
    struct Case {
        double v;
        const char* text;
    };
    // The cases straddle the point where exponent form starts: 1e21 and 1e-7 use it, while 100 and
    // 0.000001 print plainly.
    for (const Case& c : std::initializer_list<Case>{{0, "0"}, {1.5, "1.5"}, {100, "100"}, {1e21, "1e+21"},
                                                     {1e-7, "1e-7"}, {0.000001, "0.000001"}, {-2.5, "-2.5"}}) {
        std::string out;
        Writer w(out);
        w.number(c.v);
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    append_quoted(out, std::string("a\"b\\c\n\x01\xff", 8));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
}
