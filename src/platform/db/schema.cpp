// Bootstrapping an SQLite database from the schema file.
#include <cctype>
#include <string>
#include <vector>

#include "platform/db/odbc_detail.h"

namespace tark::db {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Compares only the first word.size() characters of s, case-insensitively, against `word`, which
// must be given in upper case.
bool starts_with_word(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

// "CREATE [TEMP|TEMPORARY] TRIGGER": its body holds ";" at line ends of its own, up to "END;".
bool is_trigger(std::string_view stmt) {
    // Collects at most three leading runs of letters, upper-cased; the scan stops at the first
    // character that is not a letter or space.
    std::vector<std::string> words;
    size_t i = 0;
    while (words.size() < 3 && i < stmt.size()) {
        while (i < stmt.size() && std::isspace(static_cast<unsigned char>(stmt[i]))) ++i;
        std::string w;
        while (i < stmt.size() && std::isalpha(static_cast<unsigned char>(stmt[i])))
            w += static_cast<char>(std::toupper(static_cast<unsigned char>(stmt[i++])));
        if (w.empty()) break;
        words.push_back(w);
    }
    // "create temp trigger t" gives CREATE, TEMP, TRIGGER and counts; "CREATE TABLE" does not.
    if (words.size() < 2 || words[0] != "CREATE") return false;
    if (words[1] == "TRIGGER") return true;
    return words.size() == 3 && (words[1] == "TEMP" || words[1] == "TEMPORARY") && words[2] == "TRIGGER";
}

// Splits line by line: blank lines and lines starting with "--" are dropped, and a statement ends
// at a line ending in ";", or for a trigger at such a line starting with END.
std::vector<std::string> split_statements(const std::string& sql) {
    std::vector<std::string> out;
    std::string cur;
    size_t pos = 0;
    // The `<=` lets a last line with no newline be read; pos then passes the end.
    while (pos <= sql.size()) {
        size_t end = sql.find('\n', pos);
        if (end == std::string::npos) end = sql.size();
        std::string_view line = trim(std::string_view(sql).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.starts_with("--")) continue;
        cur.append(line).append("\n");
        if (!line.ends_with(";")) continue;
        // A ";" inside a trigger body keeps the statement open.
        if (is_trigger(cur) && !starts_with_word(line, "END")) continue;
        std::string_view stmt = trim(cur);
        // Drops the closing ";" ("END;" keeps "END").
        stmt.remove_suffix(1);
        if (!trim(stmt).empty()) out.emplace_back(trim(stmt));
        cur.clear();
    }
    // Text after the last ";" still runs as one statement.
    if (!trim(cur).empty()) out.emplace_back(trim(cur));
    return out;
}

}  // namespace

namespace detail {

void run_sqlite_schema(const std::shared_ptr<Lease>& lease, const std::string& schema_sql) {
    // WAL persists in the file; it lets the pool's connections write about ten times faster.
    {
        Cursor c(lease);
        c.run("PRAGMA journal_mode=WAL", {}, true);
        // Reading every row leaves this cursor done before it is destroyed.
        while (c.next()) {}
    }
    for (const auto& stmt : split_statements(schema_sql)) {
        try {
            Cursor c(lease);
            c.run_once();
            c.run(stmt, {}, false);
        } catch (const Error& e) {
            // Only the statement's first line is named, so a multi-line create shows just its
            // header line.
            throw Error(std::string(e.what()) + " (schema statement: " + stmt.substr(0, stmt.find('\n')) + ")");
        }
    }
}

}  // namespace detail

void apply_sqlite_schema(Pool& pool, const std::string& schema_sql, std::function<void(const std::string&)> notice) {
    pool.bootstrap_sqlite(schema_sql, std::move(notice));
}

}  // namespace tark::db
