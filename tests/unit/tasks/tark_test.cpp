// The task record's JSON form: keys and their order, lists absent or empty, the hour counters
// outside the JSON form, and texts that are not a record.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/json/json.h"
#include "tasks/tark.h"

using tark::tasks::decode_tark;
using tark::tasks::encode_tark;
using Task = tark::tasks::tark;

namespace {

// Keys of an encoded object, in order.
std::string keys_of(const std::string& text) {
    // The keys are joined with a comma before each key but the first, and a parse failure gives
    // "not JSON", so an encoding that is not JSON shows as a mismatch rather than a crash.
    auto doc = tark::json::Document::parse(text);
    if (!doc) return "not JSON";
    auto root = doc->root();
    std::string out;
    for (size_t i = 0; i < root.size(); ++i) out += (i ? "," : "") + std::string(root.key_at(i));
    return out;
}

// A value of an encoded object, as JSON text.
std::string value_of(const std::string& text, const std::string& key) {
    // The parse result is used without a check, so this helper is only given text from
    // encode_tark; a missing key gives "absent", which stays distinct from a present null, shown
    // as "null".
    auto doc = tark::json::Document::parse(text);
    auto root = doc->root();
    for (size_t i = 0; i < root.size(); ++i)
        if (root.key_at(i) == key) return root.value_at(i).to_json();
    return "absent";
}

}  // namespace

// Every top-level key must appear exactly once and in this order, including the seven department
// triples of begin, end and hours text.
TEST(TarkRecord, EncodesAllSeventyOneKeysInOrder) {
    const std::string expected =
        "id,CreateTime,time,priority,department_name,task_id,product_id,product_name,total_num,demand_date,rdm_id,"
        "conveyer,remarks,is_frist_process,is_img,is_materials,is_new_gauge,Material_p,Material_inventory,"
        "promise_date,promised_date,Material_overdue,buyer,m_overdue,group_leader,group_name,dispath_num,"
        "plan_dispath_date,plan_finished_date,plan_actual_finished_date,overdue,notes,produce_plan_data,plan_state,"
        "feishu_link,code_state,delivery_time,DeliveryDetailInfo,num_ok,delivery_overdue,process_end_time,"
        "d1_bt,d1_et,d1_ut,d2_bt,d2_et,d2_ut,d3_bt,d3_et,d3_ut,d4_bt,d4_et,d4_ut,d5_bt,d5_et,d5_ut,d6_bt,d6_et,d6_ut,"
        "d7_bt,d7_et,d7_ut,if_show_del,if_show_update,if_show_del_his,flink_color,redmine_color,plan_fin_state,f_c,"
        "f_x,flag1";
    Task t;
    // A nonzero counter would add a d3_hours key if counters were written, so the key list shows
    // that the counters stay out.
    t.d3_hours = 12;  // the counters never reach the JSON form
    const std::string text = encode_tark(t);
    EXPECT_EQ(keys_of(text), expected);
    // 70 commas plus one gives 71, which guards the expected list itself against a dropped or
    // doubled key.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), ',') + 1, 71);

    // Decoding a list that holds one empty object gives one default step, so its re-encoded object
    // shows the step's own key order.
    auto steps = value_of(encode_tark(decode_tark(R"({"produce_plan_data":[{}]})")), "produce_plan_data");
    auto step = keys_of(tark::json::Document::parse(steps)->root().at(0).to_json());
    EXPECT_EQ(step,
              "id,produce_plan,produce_plan_use_t,produce_user,dispath_num,plan_dispath_date,p_plan_finished_t,"
              "p_actual_finished_t,p_finished_overdue_day,pre_time,code_time,pre_time_checked,code_time_checked");
    // A delivery entry that gives only num_ok comes back with the default id 0 and an empty
    // delivery_user, written in the order id, delivery_user, num_ok.
    EXPECT_EQ(value_of(encode_tark(decode_tark(R"({"DeliveryDetailInfo":[{"num_ok":"3"}]})")), "DeliveryDetailInfo"),
              R"([{"id":0,"delivery_user":"","num_ok":"3"}])");
    // File entries keep their two keys in order and their texts unchanged.
    EXPECT_EQ(value_of(encode_tark(decode_tark(R"({"f_c":[{"f_name":"a.nc","filing_t":"2024-05-01"}]})")), "f_c"),
              R"([{"f_name":"a.nc","filing_t":"2024-05-01"}])");
}

TEST(TarkRecord, ListsKeepAbsentApartFromEmpty) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A missing key and a null both encode as null, an empty array stays [], and a string where a
    // list belongs is treated as missing.
    const Case cases[] = {
        {R"({})", "null"},
        {R"({"produce_plan_data":null})", "null"},
        {R"({"produce_plan_data":[]})", "[]"},
        {R"({"produce_plan_data":"x"})", "null"},  // wrong type: left absent
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(encode_tark(decode_tark(c.in)), "produce_plan_data"), c.out) << c.in;
    }
    // The other three lists keep the same split: a decoded empty array writes [], while a default
    // record writes null.
    for (const char* key : {"DeliveryDetailInfo", "f_c", "f_x"}) {
        auto empty = encode_tark(decode_tark(std::string(R"({")") + key + R"(":[]})"));
        EXPECT_EQ(value_of(empty, key), "[]") << key;
        EXPECT_EQ(value_of(encode_tark(Task{}), key), "null") << key;
    }
}

TEST(TarkRecord, HourCountersStartAtZeroWhateverTheHoursTextsSay) {
    // The hours texts and the stray d1_hours and d1_h keys do not feed the counters, and d1_ut is
    // kept as plain text.
    auto t = decode_tark(R"({"d1_ut":"5小时","d2_ut":"7小时","d7_ut":"1小时","d1_hours":9,"d1_h":9})");
    EXPECT_EQ(t.d1_ut, "5小时");
    // slot gives a usable entry only for departments 1 to 7, and that entry's hours is reached
    // through a pointer; 0 and 8 give a false result.
    for (int n = 1; n <= 7; ++n) EXPECT_EQ(*t.slot(n)->hours, 0) << n;
    EXPECT_FALSE(t.slot(0));
    EXPECT_FALSE(t.slot(8));
}

TEST(TarkRecord, TextThatIsNoRecordGivesTheEmptyRecord) {
    const std::string empty = encode_tark(Task{});
    // Empty text, text that is not JSON, an array, a string, a number, an unclosed object and an
    // object followed by extra text all decode to the default record, compared through its
    // encoding.
    for (const char* in : {"", "not json", "[1,2]", "\"text\"", "42", R"({"id":1)", R"({"id":1} x)"})
        EXPECT_EQ(encode_tark(decode_tark(in)), empty) << in;
}

TEST(TarkRecord, WrongTypedValueClearsOnlyItsField) {
    // A field given the wrong JSON type keeps its default: an id as a string gives 0, total_num as
    // a number gives "", if_show_del as a string gives false, while the correctly typed fields
    // around them are still read.
    auto t = decode_tark(R"({"id":"7","task_id":"T-1","total_num":5,"if_show_del":"true","flag1":true,)"
                         R"("produce_plan_data":[{"id":1,"dispath_num":3,"produce_user":"李四"},null,7]})");
    EXPECT_EQ(t.id, 0);
    EXPECT_EQ(t.task_id, "T-1");
    EXPECT_EQ(t.total_num, "");
    EXPECT_FALSE(t.if_show_del);
    EXPECT_TRUE(t.flag1);
    // The list keeps all three elements, the null and the 7 included, and the first step's numeric
    // dispath_num is cleared just like top-level fields.
    ASSERT_TRUE(t.produce_plan_data);
    ASSERT_EQ(t.produce_plan_data->size(), 3u);
    EXPECT_EQ((*t.produce_plan_data)[0].id, 1);
    EXPECT_EQ((*t.produce_plan_data)[0].dispath_num, "");
    EXPECT_EQ((*t.produce_plan_data)[0].produce_user, "李四");
}

TEST(TarkRecord, KeysMatchWithoutRegardToCase) {
    // Key matching ignores case both at the top level and inside list entries, so createtime,
    // MATERIAL_P, deliverydetailinfo and ID all reach their fields.
    auto t = decode_tark(R"({"createtime":"24/05/01","MATERIAL_P":"钢","deliverydetailinfo":[{"ID":2}]})");
    EXPECT_EQ(t.CreateTime, "24/05/01");
    EXPECT_EQ(t.Material_p, "钢");
    ASSERT_TRUE(t.DeliveryDetailInfo);
    EXPECT_EQ((*t.DeliveryDetailInfo)[0].id, 2);
}

TEST(TarkRecord, StoredRecordReadAndWrittenAgainGivesTheSameText) {
    Task t;
    // 9007199254740993 is 2^53 + 1, and reading it back equal shows that ids pass through as
    // 64-bit integers.
    t.id = 9007199254740993;  // beyond a double's exact range
    // Quotes, a backslash, angle brackets, a tab, a control byte and a 0xff byte all have to
    // survive escaping and read back the same.
    t.task_id = "P<1>&\"2\"\\n";
    t.product_name = "轴承座\t\x01";
    t.remarks = std::string("bad \xff byte");
    t.d2_bt = "2024-03-01 08:00:00";
    t.d2_ut = "47小时";
    t.if_show_update = true;
    t.produce_plan_data = std::vector<tark::tasks::ProduceProcess>(2);
    (*t.produce_plan_data)[1].p_finished_overdue_day = -3;
    (*t.produce_plan_data)[1].code_time_checked = true;
    // An emplaced empty delivery list must encode as [] and not null, and the second step carries
    // a negative overdue day and a true flag.
    t.DeliveryDetailInfo.emplace();
    t.f_x = std::vector<tark::tasks::plan_file_d>{{"x.nc", "2024-05-01"}};
    const std::string once = encode_tark(t);
    const std::string twice = encode_tark(decode_tark(once));
    // Re-encoding a decoded encoding reproduces it, and a further round stays fixed, so stored
    // text passes through decode and encode unchanged.
    EXPECT_EQ(twice, once);
    EXPECT_EQ(encode_tark(decode_tark(twice)), twice);
    EXPECT_EQ(decode_tark(once).id, t.id);
    EXPECT_EQ(decode_tark(once).task_id, t.task_id);
}
