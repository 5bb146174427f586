#include "platform/settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <INIReader.h>
#include <fmt/format.h>

#include "platform/text.h"

namespace tark {

namespace {

// INIReader folds section and key names to lower case itself, joins a value's continuation
// lines (and a repeated key) with line feeds, and reports the first bad line.
std::shared_ptr<const INIReader> checked(std::shared_ptr<const INIReader> ini, const std::string& what,
                                         int open_errno) {
    int r = ini->ParseError();
    if (r == 0) return ini;
    if (r == -1)
        throw SettingsError("Error parsing " + what + ": cannot open file (" + std::strerror(open_errno) + ")");
    if (r < 0) throw SettingsError("Error parsing " + what + ": out of memory");
    throw SettingsError("Error parsing " + what + ": line " + std::to_string(r));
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
    s.ini_ = checked(std::move(ini), file.string(), open_errno);
    return s;
}

Settings Settings::parse_text(std::string_view text) {
    Settings s;
    s.ini_ = checked(std::make_shared<const INIReader>(text.data(), text.size()), "settings text", 0);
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
