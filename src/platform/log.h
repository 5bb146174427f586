#pragma once
// The process log: one rotating file "logs/tark.log" under the program directory, every level
// down to debug, lines "YYYY/MM/DD hh:mm:ss.mmm [I] message". Until a file is opened, lines go to
// the console; once a file is opened they go only to the file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class logger;
}

namespace tark {

class Clock;
class Settings;
namespace logdetail {
class LogSink;
}

inline constexpr uint64_t kLogMaxTotalMiB = 2048;

struct LogFileOptions {
    uint64_t max_bytes = 52428800;
    bool daily = true;
    std::chrono::hours keep{24 * 10};
    // What the live file and the rotated files may hold together: at each rotation (and at
    // open) the oldest rotated files are removed until the rest and a full live file fit.
    uint64_t max_total_bytes = kLogMaxTotalMiB << 20;
};

// The log file's options from the settings: `log_max_total_mb`, the MiB the log folder may hold
// (default kLogMaxTotalMiB). A value that is not a whole number is told in `problems` and the
// default used.
LogFileOptions log_file_options(const Settings& s, std::vector<std::string>& problems);

class Log {
public:
    // A logger writing to the console until open_file() is called.
    explicit Log(const Clock& clock);
    ~Log();

    // Switches to the file `dir`/tark.log (creating `dir`), with rotation by day and size,
    // removal of rotated files older than `keep`, and the folder held to `max_total_bytes`. Returns false and leaves no output at all when
    // the file cannot be opened.
    bool open_file(const std::filesystem::path& dir, LogFileOptions opts = {});
    // Drops the console output without opening a file.
    void close_console();

    void debug(std::string_view msg);
    void info(std::string_view msg);
    void warn(std::string_view msg);
    void error(std::string_view msg);
    template <class... A>
    void debugf(fmt::format_string<A...> f, A&&... a) {
        debug(fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A>
    void infof(fmt::format_string<A...> f, A&&... a) {
        info(fmt::format(f, std::forward<A>(a)...));
    }
    template <class... A>
    void errorf(fmt::format_string<A...> f, A&&... a) {
        error(fmt::format(f, std::forward<A>(a)...));
    }
    void flush();

    std::shared_ptr<spdlog::logger> logger() const { return logger_; }

private:
    const Clock& clock_;
    std::shared_ptr<logdetail::LogSink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

// Appends `text` so that it stays one line that shows what was sent: a line break reads "\n" or
// "\r", a tab "\t", every other control byte (C0 and DEL) "\xNN". Clients' texts reach the log
// and the console, and a raw NUL, BEL or ESC there can hide a line or drive a terminal.
void append_line_text(std::string& out, std::string_view text);

// Outside text (a name, an id, a note a client sent) as a log or console line shows it: whole when
// it holds at most kShownTextBytes bytes; else its first kShownTextBytes bytes (less the part of a
// UTF-8 character cut there) and "…(<its whole length> bytes)", as in "abc…(15728640 bytes)". A
// client cannot then make one line of the log as long as its request.
inline constexpr size_t kShownTextBytes = 256;
std::string shown_text(std::string_view text);

// Console output of the process (standard output), one line per call (control bytes escaped as
// in the log), thread-safe.
void console(std::string_view line);
// Without a line end and as given (a file listener's error text).
void console_raw(std::string_view text);

// Name a rotated log file gets: "tark.YYYY-MM-DD.NNN.log", the first NNN from 001 not yet taken in
// `dir`. `day` is the local date as YYYY-MM-DD. (Exposed for tests.)
std::string rotated_log_name(const std::filesystem::path& dir, std::string_view day);

}  // namespace tark
