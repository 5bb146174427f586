#pragma once
// The settings file "conf/app.conf": INI-style, keys matched without regard to case, a key in the
// section "prod" taking precedence over the same key outside any section.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class INIReader;

namespace tark {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Settings {
public:
    Settings() = default;  // every key empty
    // Reads `file`. Throws SettingsError with the reader's message when it cannot be parsed.
    static Settings parse_file(const std::filesystem::path& file);
    static Settings parse_text(std::string_view text);
    // "conf/app.conf" under `workdir`, else under `startdir` (the directory of the program as it
    // was named when started); neither present gives empty settings. `found` receives the file used.
    static Settings load(const std::filesystem::path& workdir, const std::filesystem::path& startdir,
                         std::filesystem::path* found = nullptr);

    std::string get(std::string_view key) const;  // "" when absent
    // The whole number (decimal digits, at most `most`) the key holds; `fallback` when absent.
    // Any other value gives `fallback` too, and a line for the administrator in `problems`:
    // "<key> = <value> is not <what>; <fallback> is used" (`what`: "a number of seconds").
    uint64_t get_uint(std::string_view key, uint64_t fallback, std::string_view what,
                      std::vector<std::string>& problems, uint64_t most = UINT64_MAX) const;
    void set(std::string_view key, std::string value);  // for tests and defaults; get(key) then answers value

private:
    std::shared_ptr<const INIReader> ini_;    // the parsed file, shared by copies
    std::map<std::string, std::string> set_;  // lower-case keys, given by set()
};

}  // namespace tark
