// libFuzzer target for the multipart parser: once with a fixed content type, once with the first
// line of the input as the content type and the rest as the body.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/http/http.h"

using namespace tark::http;

using tark::fuzz::require;

namespace {

// Every value is a slice of the body, and every reduced file name stays a plain name.
void check(std::string_view content_type, std::string_view body) {
    std::string err;
    auto form = parse_multipart(content_type, body, err);
    if (!form) {
        require(!err.empty());
        return;
    }
    for (const auto& [name, value] : form->fields) require(body.find(value) != std::string_view::npos);
    for (const auto& f : form->files) {
        require(body.find(f.data) != std::string_view::npos);
        std::string plain = plain_file_name(f.filename);
        require(plain.find_first_of("/\\") == std::string::npos && plain != "." && plain != "..");
        if (!f.field.empty()) require(form->file(f.field) != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    check("multipart/form-data; boundary=XyZ", in);
    size_t nl = in.find('\n');
    if (nl != std::string_view::npos) check(in.substr(0, nl), in.substr(nl + 1));
    return 0;
}
