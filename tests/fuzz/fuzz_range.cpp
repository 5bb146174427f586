// libFuzzer target for Range and If-Range headers on a static file: a partial reply is exactly
// the slice its Content-Range names, and every other answer is the whole file or a refusal.
// Input: the Range header, optionally followed by a line feed and an If-Range header.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/http/http.h"

using namespace tark::http;
namespace fs = std::filesystem;

using tark::fuzz::require;

namespace {

struct Files {
    tark::fuzz::ScratchDir scratch{"range"};
    fs::path dir = scratch.path;
    std::string content;
    Files() {
        for (int i = 0; i < 1000; ++i) content += char('a' + i % 26);
        std::ofstream(dir / "f.txt", std::ios::binary) << content;
        std::ofstream(dir / "empty.txt", std::ios::binary);
    }
};

const Files& files() {
    static Files f;
    return f;
}

void check(std::string_view name, const std::string& content, std::string_view range, std::string_view if_range) {
    Request req;
    req.method = "GET";
    req.headers.emplace_back("Range", std::string(range));
    if (!if_range.empty()) req.headers.emplace_back("If-Range", std::string(if_range));
    Response res;
    serve_static(files().dir, name, req, res);
    require(!res.file);  // small files are answered from memory
    std::string content_range;
    for (const auto& [k, v] : res.headers)
        if (k == "Content-Range") content_range = v;
    switch (res.status) {
        case 200:
            require(res.body == content);
            break;
        case 206: {
            unsigned long long first = 0, last = 0, total = 0;
            require(std::sscanf(content_range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3);
            require(total == content.size() && first <= last && last < total);
            require(res.body == content.substr(first, last - first + 1));
            break;
        }
        case 416:
            require(content_range == "bytes */" + std::to_string(content.size()));
            break;
        default:
            require(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string_view range = in.substr(0, nl);
    std::string_view if_range = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    check("f.txt", files().content, range, if_range);
    check("empty.txt", "", range, if_range);
    return 0;
}
