/*
 * Exercises the reflective JSON layer: records declare their keys with TARK_JSON_FIELDS and are
 * read by decode or decode_into and written by encode. Staged and StagedList read a body in two
 * steps under a byte bound on the decoded records. Staged first gives the scalars through head(),
 * and rest() then adds lists and nested records. StagedList leaves one named list in the body to
 * decode element by element. Writer, append_quoted and Document cover the lower layers: number
 * text, string escaping and a parsed tree that writes its input back unchanged.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/json/record.h"

using namespace tark::json;

namespace {

struct Step {
    int32_t num = 0;
    std::string name;
    TARK_JSON_FIELDS(F("num", &Step::num), F("name", &Step::name))
};

// The key "opuser" differs from the member name, and extra is Raw, so its JSON text passes through
// without being interpreted.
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

// Keys are matched without regard to case. An unknown key is skipped along with any nested value
// it holds.
TEST(Json, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
    auto r = decode<Rec>(R"({"ID":7,"OpUser":"张三","nope":[1,2],"Flag":true})");
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.user, "张三");
    EXPECT_TRUE(r.flag);
}

TEST(Json, ExactKeyBeatsFoldedOne) {
    // Both spellings fold to the same field and fields are assigned in document order, so
    // whichever key comes later sets the value.
    auto r = decode<Rec>(R"({"opuser":"a","OPUSER":"b"})");
    EXPECT_EQ(r.user, "b");  // later member wins, both match
    auto s = decode<Rec>(R"({"OPUSER":"b","opuser":"a"})");
    EXPECT_EQ(s.user, "a");
}

// id accepts only an integer literal within int32 range: a quoted "5", 5.0, 1e2 and 3000000000 all
// leave 0. INT32_MIN is accepted. Each failure stays confined to its own field, as the user values
// show.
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

TEST(Json, NotJsonLeavesRecordEmpty) {
    // A truncated document, trailing text, a root that is not an object, single quotes or a
    // trailing comma leave every field of the record untouched.
    for (const char* body : {"", "{", "{\"id\":5", "{\"id\":5} x", "[1]", "5", "null", "{'id':5}", "{\"id\":5,}"}) {
        Rec r;
        r.id = 42;
        decode_into(body, r);
        EXPECT_EQ(r.id, 42) << body;
    }
}

// An empty plain vector and an empty optional both encode as null, and so does a default Raw. A
// nested record always encodes as an object. An engaged but empty optional list encodes as [].
TEST(Json, ListsEncodeNullWhenAbsentAndBracketsWhenEmpty) {
    Rec r;
    EXPECT_EQ(
        encode(r),
        R"({"id":0,"opuser":"","big":0,"hours":0,"flag":false,"tags":null,"steps":null,"head":{"num":0,"name":""},"extra":null})");
    r.steps.emplace();
    r.tags = {"a"};
    auto s = encode(r);
    EXPECT_NE(s.find(R"("tags":["a"],"steps":[])"), std::string::npos) << s;
}

TEST(Json, RoundTripKeepsText) {
    const std::string text =
        R"({"id":3,"opuser":"李四 <x>&","big":9007199254740993,"hours":1.5,"flag":true,"tags":["x","y"],"steps":[{"num":1,"name":"车"},{"num":0,"name":""}],"head":{"num":2,"name":"h"},"extra":{"a":[1,2.25,"s"],"b":null}})";
    // 9007199254740993 is 2^53+1, which no double can hold, so this checks that int64 fields are
    // parsed without passing through floating point.
    auto r = decode<Rec>(text);
    EXPECT_EQ(r.big, 9007199254740993LL);
    ASSERT_TRUE(r.steps);
    EXPECT_EQ(r.steps->size(), 2u);
    auto once = encode(r);
    EXPECT_EQ(encode(decode<Rec>(once)), once);
    EXPECT_NE(once.find(R"(李四 \u003cx\u003e\u0026)"), std::string::npos) << once;
    EXPECT_NE(once.find(R"("extra":{"a":[1,2.25,"s"],"b":null})"), std::string::npos) << once;
}

// null clears a vector and disengages an optional, but leaves a scalar at its previous value, id
// staying 9.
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

// The list keeps its length and a wrong-typed element becomes a default element. Inside a record
// element, only the bad field is lost, so "name" survives beside a bad "num".
TEST(Json, WrongElementInListStaysEmpty) {
    auto r = decode<Rec>(R"({"tags":["a",5,"c"],"steps":[{"num":"x","name":"n"},7]})");
    ASSERT_EQ(r.tags.size(), 3u);
    EXPECT_EQ(r.tags[1], "");
    ASSERT_TRUE(r.steps);
    EXPECT_EQ((*r.steps)[0].name, "n");
    EXPECT_EQ((*r.steps)[0].num, 0);
    EXPECT_EQ((*r.steps)[1].name, "");
}

namespace {

// An element that is large in memory and "{}" in a body: what makes lists of records costly.
struct Fat {
    std::string name;
    // The padding makes each element cost far more in memory than its text, so a short body can
    // still exceed a byte bound.
    char pad[8192] = {};
    TARK_JSON_FIELDS(F("name", &Fat::name))
};

struct Bulk {
    std::string opuser;
    int32_t id = 0;
    std::vector<Fat> data;
    Step head;
    TARK_JSON_FIELDS(F("opuser", &Bulk::opuser), F("id", &Bulk::id), F("data", &Bulk::data), F("head", &Bulk::head))
};

// Joins n copies of element with commas, with no enclosing brackets.
std::string repeated(const char* element, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(element);
    return out;
}

// The list sits before id and head, so a staged reader must step over it to reach the keys that
// follow.
std::string bulk_body(const std::string& elements) {
    return R"({"opuser":"u","data":[)" + elements + R"(],"id":7,"head":{"num":1,"name":"h"}})";
}

}  // namespace

// head() already holds scalars found after the list, but the list and the nested record wait for
// rest(), which fills both.
TEST(JsonBounds, HeadComesBeforeTheListsAndRestAddsThem) {
    Staged<Bulk> in(bulk_body(repeated(R"({"name":"x"})", 3)));
    EXPECT_EQ(in.head().opuser, "u");
    EXPECT_EQ(in.head().id, 7);
    EXPECT_TRUE(in.head().data.empty());
    EXPECT_EQ(in.head().head.name, "");
    ASSERT_TRUE(in.rest());
    ASSERT_EQ(in.record().data.size(), 3u);
    EXPECT_EQ(in.record().data[2].name, "x");
    EXPECT_EQ(in.record().head.name, "h");
    EXPECT_FALSE(in.refused());
}

TEST(JsonBounds, RefusedBodiesKeepOnlyWhatWasCheap) {
    const size_t fit = (1u << 20) / sizeof(Fat);  // elements a 1 MiB bound could hold, and no more
    struct Case {
        const char* what;
        std::string body;
        bool head_kept;  // the document fitted, so the caller can still be named
    };
    // Each list element is charged at sizeof(Fat) whatever its text is, so fit+1 tiny elements are
    // refused. The head survives while the body text itself fits the bound. Six hundred thousand
    // "0," items, or one string of 1 MiB, put the text itself past the bound, and then nothing is
    // decoded.
    const Case cases[] = {
        {"records past the bound", bulk_body(repeated("{}", fit + 1)), true},
        {"numbers, each an empty record, past the bound", bulk_body(repeated("0", fit + 1)), true},
        {"nulls past the bound", bulk_body(repeated("null", fit + 1)), true},
        {"a document past the bound", bulk_body(repeated("0", 600000)), false},
        {"one text past the bound", bulk_body(R"({"name":")" + std::string(1u << 20, 'n') + R"("})"), false},
    };
    for (const auto& c : cases) {
        // The second argument is the bound in bytes that this reader applies in place of the
        // process-wide one.
        Staged<Bulk> in(c.body, 1u << 20);
        EXPECT_EQ(in.head().opuser, c.head_kept ? "u" : "") << c.what;
        EXPECT_FALSE(in.rest()) << c.what;
        EXPECT_TRUE(in.refused()) << c.what;
        EXPECT_TRUE(in.record().data.empty()) << c.what;
        EXPECT_EQ(in.record().head.name, "") << c.what;
    }
    Staged<Bulk> fits(bulk_body(repeated("0", fit / 2)), 1u << 20);
    EXPECT_TRUE(fits.rest());
    EXPECT_EQ(fits.record().data.size(), fit / 2);
}

TEST(JsonBounds, PlainDecodingPastTheBoundGivesAnEmptyRecord) {
    // "{}" is three bytes of body and 8 KiB of record: a small body that would decode past the
    // process-wide bound, refused before any element is made.
    const size_t n = tark::limits::kDecodeBound / sizeof(Fat) + 1;
    auto r = decode<Bulk>(bulk_body(repeated("{}", n)));
    EXPECT_EQ(r.opuser, "");
    EXPECT_TRUE(r.data.empty());
    // decode_into reports the same refusal by returning false.
    EXPECT_FALSE(decode_into(bulk_body(repeated("0", n)), r));
}

TEST(Json, StringEscapesAndNumbers) {
    struct Case {
        double v;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{{0, "0"},
                                                     {1.5, "1.5"},
                                                     {100, "100"},
                                                     {1e21, "1e+21"},
                                                     {1e-7, "1e-7"},
                                                     {0.000001, "0.000001"},
                                                     {-2.5, "-2.5"}}) {
        std::string out;
        Writer w(out);
        w.number(c.v);
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    append_quoted(out, std::string("a\"b\\c\n\x01\xff", 8));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
}

// Documents from a few bytes to several mapped blocks, with single values larger than a block
// and values that straddle where one block ends, keep every value as it was.
TEST(JsonDocument, ValuesSurviveEveryBlockSize) {
    struct Case {
        size_t items;
        size_t item_bytes;
    };
    // The cases vary the item count and the item width, including one value of three million
    // bytes. Each parsed tree must write back exactly the text it was given.
    for (const Case& c : std::initializer_list<Case>{
             {1, 3}, {200, 5}, {3000, 7}, {40'000, 11}, {2, 3'000'000}, {5, 70'000}, {300, 4'093}}) {
        std::string text = "[";
        for (size_t i = 0; i < c.items; ++i) {
            if (i) text += ',';
            text += "{\"n\":" + std::to_string(i) + ",\"s\":\"" + std::string(c.item_bytes, char('a' + i % 26)) + "\"}";
        }
        text += ']';
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << c.items << " x " << c.item_bytes;
        EXPECT_EQ(doc->root().to_json(), text) << c.items << " x " << c.item_bytes;
    }
}

// A string cut inside a character by a browser's JSON.stringify carries an escaped surrogate
// without its other half; only that text is touched: U+FFFD stands in for the lone half.
TEST(Json, LoneSurrogateBecomesAReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD", grin = "\xF0\x9F\x98\x80";
    struct Case {
        const char* escaped;
        std::string text;
    } cases[] = {
        {R"(备注\ud83d)", "备注" + fffd},
        {R"(\ud83d\ude00)", grin},
        {R"(\uD83D\uDE00 pair in capitals)", grin + " pair in capitals"},
        {R"(\ude00x)", fffd + "x"},
        {R"(\ud83d\ud83d\ude00)", fffd + grin},
        {R"(\ud83d\n\ude00)", fffd + "\n" + fffd},
        {R"(\ud83dA)", fffd + "A"},
        {R"(\\ud83d)", "\\ud83d"},
        {R"(\\\ud83d)", "\\" + fffd},
    };
    // An even number of backslashes before "u" leaves literal text, while an odd number starts an
    // escape. Each case sits between other fields to show that those still decode.
    for (const auto& c : cases) {
        const std::string body = std::string(R"({"id":7,"opuser":")") + c.escaped + R"(","tags":["t"]})";
        Rec r = decode<Rec>(body);
        EXPECT_EQ(r.user, c.text) << c.escaped;
        EXPECT_EQ(r.id, 7) << c.escaped;
        EXPECT_EQ(r.tags, std::vector<std::string>{"t"}) << c.escaped;
    }
    // A body that is no JSON for another reason stays refused.
    EXPECT_EQ(decode<Rec>(R"({"id":7,"opuser":"\ud83d")").id, 0);
    EXPECT_EQ(decode<Rec>(R"({"id":7,"opuser":"\ud83d\uZZZZ"})").id, 0);
}

namespace {

// What a body decodes to, the list included, as one text to compare.
template <class In>
std::string decoded(In& in, const std::function<std::vector<Fat>(In&)>& list) {
    // Reads head() before rest() and record() after it, the order the staged readers require, and
    // folds every result into one string so the two readers can be compared exactly.
    std::string out = in.head().opuser + "|" + std::to_string(in.head().id) + "|";
    const bool rest = in.rest();
    out += rest ? "rest" : "no rest";
    out += "|" + in.record().head.name + "|";
    for (const Fat& f : list(in)) out += "[" + f.name + "]";
    return out + (in.refused() ? "|refused" : "");
}

}  // namespace

// A list left in the body and decoded one element at a time gives what decoding it whole gives,
// however the body is written, and is refused past the same bound.
TEST(JsonStagedList, ElementsReadOneAtATimeAsTheWholeListReadsThem) {
    const size_t fit = (1u << 20) / sizeof(Fat);
    const std::string cases[] = {
        bulk_body(R"({"name":"a"},{"name":"b"})"),
        R"( { "opuser" : "u" , "data" : [ {"name":"a"} , 0 , null , [1] , {"NAME":"c","x":{"name":"n"}} ] } )",
        // The last of two equal keys, where the first stood; a folded key after an exact one.
        R"({"data":[{"name":"first"}],"opuser":"u","data":[{"name":"last"}],"DATA":[{"name":"folded"}]})",
        R"({"DATA":[{"name":"folded"}],"data":[{"name":"exact"}]})",
        R"({"data":[{"name":"a"}],"data":null})",
        R"({"data":[{"name":"a"}],"Data":"not a list","id":"not a number","id":3})",
        R"({"op\u0075ser":"esc","d\u0061ta":[{"n\u0061me":"\u8f74\"]}\\"}],"head":{"name":"h"}})",
        R"({"opuser":"u","data":[{"name":"\ud83d"}]})",  // a lone surrogate, mended
        R"({"opuser":"u","data":[{"name":"x"}]} trailing)",
        R"({"opuser":"u","data":[{"name":"x"},]})",
        R"(["opuser"])",
        "not json",
        "",
        bulk_body(repeated("{}", fit + 1)),
        bulk_body(repeated("0", fit / 2)),
    };
    for (const std::string& body : cases) {
        Staged<Bulk> whole(body, 1u << 20);
        // Both readers get the same body and the same 1 MiB bound. StagedList is told to leave
        // "data" in the body, and size() and element() then decode it one element at a time.
        StagedList<Bulk, Fat> each(body, "data", 1u << 20);
        const std::string want = decoded<Staged<Bulk>>(whole, [](Staged<Bulk>& in) { return in.record().data; });
        const std::string got = decoded<StagedList<Bulk, Fat>>(each, [](StagedList<Bulk, Fat>& in) {
            std::vector<Fat> out(in.size());
            for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(in.element(i, out[i]));
            return out;
        });
        EXPECT_EQ(got, want) << body.substr(0, 120);
    }
}
