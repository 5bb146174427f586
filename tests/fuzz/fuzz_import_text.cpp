// libFuzzer target for imported text: the GBK decoding of text attachments (whole and read line
// by line from a file), the row checks of the task imports, and CSV quoting, which must read back
// as the very field that was written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "inspection/report_layout.h"
#include "platform/csv.h"
#include "platform/text.h"
#include "tasks/imports.h"

using namespace tark;

using tark::fuzz::require;

namespace {

// Reads one CSV field as a spreadsheet would.
std::string unquote(std::string_view f) {
    if (f.empty() || f.front() != '"') return std::string(f);
    require(f.size() >= 2 && f.back() == '"');
    std::string out;
    for (size_t i = 1; i + 1 < f.size(); ++i) {
        out += f[i];
        if (f[i] == '"') {
            require(f[i + 1] == '"');
            ++i;
        }
    }
    return out;
}

const std::string& scratch_file() {
    static const std::string path = "/tmp/tark-fuzz-import-" + std::to_string(::getpid()) + ".txt";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto utf8 = gbk_to_utf8(in)) require(is_utf8(*utf8));

    if (std::FILE* f = std::fopen(scratch_file().c_str(), "wb")) {
        std::fwrite(in.data(), 1, in.size(), f);
        std::fclose(f);
        auto lines = inspection::report::read_text_attachment(scratch_file());
        require(lines.has_value());
        for (const auto& l : *lines) require(is_utf8(l) && l.find('\n') == std::string::npos);
        std::remove(scratch_file().c_str());
    }

    if (tasks::import_quantity_ok(in)) require(in.find_first_not_of("0123456789") == std::string_view::npos);
    const std::string plain = tasks::without_hashes(in);
    require(plain.find('#') == std::string::npos);
    if (tasks::import_rdm_ok(in)) require(!plain.empty());
    (void)tasks::demand_midnight_text(in);
    (void)tasks::normalized_demand_date(in);

    const std::string field = csv_field(in);
    require(unquote(field) == in);
    return 0;
}
