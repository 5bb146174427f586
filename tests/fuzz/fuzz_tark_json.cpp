// libFuzzer target for JSON record decoding with nested lists: the task record and the import
// request that carries a list of them. Whatever the text, decoding never fails hard, encoding
// gives valid JSON, a decoded record survives its own encoding unchanged, and the import's rows
// read one at a time from the body are the rows the whole list decodes to.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/json/json.h"
#include "platform/json/record.h"
#include "tasks/imports.h"
#include "tasks/tark.h"

using namespace tark;
using tark::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    const std::string once = tasks::encode_tark(tasks::decode_tark(in));
    require(json::Document::parse(once).has_value());
    require(tasks::encode_tark(tasks::decode_tark(once)) == once);

    auto req = json::decode<tasks::importTarkReq>(in);
    const std::string text = json::encode(req);
    require(json::Document::parse(text).has_value());
    require(json::encode(json::decode<tasks::importTarkReq>(text)) == text);

    json::Staged<tasks::importTarkReq> whole(in);
    json::StagedList<tasks::importTarkReq, tasks::tark> each(in, "data");
    require(json::encode(whole.head()) == json::encode(each.head()));
    const bool listed = whole.rest();
    require(each.rest() == listed && each.refused() == whole.refused());
    if (listed) {
        require(each.size() == whole.record().data.size());
        for (size_t i = 0; i < each.size(); ++i) {
            tasks::tark row;
            require(each.element(i, row));
            require(tasks::encode_tark(row) == tasks::encode_tark(whole.record().data[i]));
        }
    }
    return 0;
}
