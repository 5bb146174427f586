#pragma once
// The one spdlog sink behind Log. It stamps each line with the injected Clock (not spdlog's own
// time), so rotation can be driven by a test clock, and it switches between console and file
// under its own lock, so threads already logging never see a sink list being changed.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "platform/clock.h"
#include "platform/log.h"

namespace tark::logdetail {

// "YYYY/MM/DD hh:mm:ss.mmm [I] message" and a line feed, in local time.
std::string format_line(Clock::wall_time t, spdlog::level::level_enum lvl, std::string_view msg);

// The live file dir/tark.log and its rotation by day and size. Not locked: LogSink serialises.
class RotatingFile {
public:
    // Creates `dir` and opens dir/tark.log for appending; nullptr (and `err`) when that fails.
    static std::unique_ptr<RotatingFile> open(const Clock& clock, const std::filesystem::path& dir,
                                              const LogFileOptions& opts, std::string* err);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes one formatted line stamped `t`, rotating first when `t` starts a new local day or the
    // line would take the file to its size limit.
    void write(Clock::wall_time t, std::string_view line);
    void flush();

private:
    RotatingFile(const Clock& clock, std::filesystem::path dir, const LogFileOptions& opts);
    bool reopen();
    void rotate(Clock::wall_time t, const std::string& day);
    // Removes the rotated files older than `keep`, then the oldest of the rest while they and a
    // full live file would hold more than `max_total_bytes`.
    void prune();

    const Clock& clock_;
    std::filesystem::path dir_, live_;
    LogFileOptions opts_;
    std::FILE* f_ = nullptr;
    uint64_t size_ = 0;
    std::string day_;  // local date (YYYY-MM-DD) of the lines in the live file
};

class LogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LogSink(const Clock& clock) : clock_(clock) {}
    // From now on lines go only to `file`; nullptr leaves no output at all.
    void use_file(std::unique_ptr<RotatingFile> file);
    void close_console();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    const Clock& clock_;
    bool console_ = true;
    std::unique_ptr<RotatingFile> file_;
};

}  // namespace tark::logdetail
