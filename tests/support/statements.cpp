// The statement observer of the test servers. Besides feeding StatementWatch, it appends every
// distinct statement text, with each distinct list of the SQL types its values are bound as, to
// the file named by TARK_SQL_CAPTURE, one JSON object a line
// ({"dialect":"sqlserver","params":n,"types":[-9,-5],"sql":"..."}), for the T-SQL check
// (tests/tsql/collect.sh).
// Only what the server sends counts: statements of the test bodies themselves (fixtures, triggers
// that make a statement fail) run on the main thread, the server's on its workers and loops.
#include "support/statements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace tark::test {
namespace {

std::mutex mu;
std::vector<StatementWatch*> watches;
std::set<std::string> written;
const std::thread::id main_thread = std::this_thread::get_id();  // set before main() runs

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_capture(const SeenStatement& s, bool sqlserver) {
    static const char* path = std::getenv("TARK_SQL_CAPTURE");
    if (!path || !*path || std::this_thread::get_id() == main_thread) return;
    std::string types = "[";
    for (size_t i = 0; i < s.sql_types.size(); ++i) types += (i ? "," : "") + std::to_string(s.sql_types[i]);
    types += "]";
    if (!written.insert(types + s.sql).second) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "{\"dialect\":\"%s\",\"params\":%zu,\"types\":%s,\"sql\":%s}\n",
                     sqlserver ? "sqlserver" : "sqlite", s.params, types.c_str(), json_string(s.sql).c_str());
        std::fclose(f);
    }
}

}  // namespace

void observe(const SeenStatement& s) {
    for (auto* w : watches) w->seen_.push_back(s);
}

StatementWatch::StatementWatch() {
    std::lock_guard lk(mu);
    watches.push_back(this);
}

StatementWatch::~StatementWatch() {
    std::lock_guard lk(mu);
    watches.erase(std::find(watches.begin(), watches.end(), this));
}

std::vector<SeenStatement> StatementWatch::seen() const {
    std::lock_guard lk(mu);
    return seen_;
}

db::StatementObserver statement_observer(bool sqlserver) {
    return [sqlserver](std::string_view sql, const std::vector<int16_t>& sql_types) {
        SeenStatement s{std::string(sql), sql_types.size(), sql_types};
        std::lock_guard lk(mu);
        observe(s);
        write_capture(s, sqlserver);
    };
}

}  // namespace tark::test
