#include "platform/settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include <INIReader.h>
#include <fmt/format.h>

#include "platform/text.h"

namespace tark {

namespace {

// What the reader expected on line `n` (from 1) of `text`, which it could not parse: the reader
// refuses only a section name without its closing bracket and a line that is neither a section
// nor a key with its value (comments, blank lines and continuation lines pass).
std::string expected_on_line(std::string_view text, int n) {
    size_t start = 0;
    for (int i = 1; i < n && start != std::string_view::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string_view::npos) ++start;
    }
    std::string_view line = start == std::string_view::npos ? std::string_view{} : text.substr(start);
    line = line.substr(0, line.find('\n'));
    if (n == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] == '[') return "expected `]` to close the section name";
    return "expected `key = value` or `[section]`";
}

// INIReader folds section and key names to lower case itself, joins a value's continuation
// lines (and a repeated key) with line feeds, and reports the first bad line; `text` is what it
// read, for saying what it expected there.
std::shared_ptr<const INIReader> checked(std::shared_ptr<const INIReader> ini, const std::string& what, int open_errno,
                                         std::string_view text) {
    int r = ini->ParseError();
    if (r == 0) return ini;
    if (r == -1)
        throw SettingsError("Error parsing " + what + ": cannot open file (" + std::strerror(open_errno) + ")");
    if (r < 0) throw SettingsError("Error parsing " + what + ": out of memory");
    throw SettingsError("Error parsing " + what + ": line " + std::to_string(r) + ": " + expected_on_line(text, r));
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Settings Settings::parse_file(const std::filesystem::path& file) {
    // A directory opens and reads as empty text: it would pass for a file without settings.
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw SettingsError("Error parsing " + file.string() + ": cannot open file (" + std::strerror(EISDIR) + ")");
    errno = 0;
    auto ini = std::make_shared<const INIReader>(file.string());
    int open_errno = errno;
    Settings s;
    // The text is read again only to say what a bad line lacks.
    s.ini_ = ini->ParseError() > 0 ? checked(std::move(ini), file.string(), open_errno, file_text(file))
                                   : checked(std::move(ini), file.string(), open_errno, {});
    return s;
}

Settings Settings::parse_text(std::string_view text) {
    Settings s;
    s.ini_ = checked(std::make_shared<const INIReader>(text.data(), text.size()), "settings text", 0, text);
    return s;
}

Settings Settings::load(const std::filesystem::path& workdir, const std::filesystem::path& startdir,
                        std::filesystem::path* found) {
    for (const auto* dir : {&workdir, &startdir}) {
        std::filesystem::path p = *dir / "conf" / "app.conf";
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) {
            if (found) *found = p;
            return parse_file(p);
        }
    }
    if (found) found->clear();
    return Settings{};
}

std::string Settings::get(std::string_view key) const {
    std::string k = ascii_lower(key);
    if (auto it = set_.find(k); it != set_.end()) return it->second;
    if (!ini_) return {};
    if (ini_->HasValue("prod", k)) return ini_->Get("prod", k, "");
    return ini_->Get("", k, "");
}

uint64_t Settings::get_uint(std::string_view key, uint64_t fallback, std::string_view what,
                            std::vector<std::string>& problems, uint64_t most) const {
    const std::string v = get(key);
    if (v.empty()) return fallback;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size() && n <= most) return n;
    problems.push_back(fmt::format("{} = {} is not {}; {} is used", key, v, what, fallback));
    return fallback;
}

void Settings::set(std::string_view key, std::string value) { set_[ascii_lower(key)] = std::move(value); }

}  // namespace tark
