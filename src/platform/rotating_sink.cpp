#include "platform/rotating_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

namespace tark::logdetail {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLiveName = "tark.log";

std::tm local_tm(Clock::wall_time t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

std::string local_day(Clock::wall_time t) {
    std::tm tm = local_tm(t);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

const char* level_tag(spdlog::level::level_enum lvl) {
    switch (lvl) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "[D]";
        case spdlog::level::info:
            return "[I]";
        case spdlog::level::warn:
            return "[W]";
        default:
            return "[E]";
    }
}

bool is_rotated_name(const std::string& name) {
    return name != kLiveName && name.size() >= 8 && name.compare(0, 4, "tark") == 0 &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

}  // namespace

std::string format_line(Clock::wall_time t, spdlog::level::level_enum lvl, std::string_view msg) {
    using namespace std::chrono;
    // to_time_t truncates, so take the milliseconds from the whole second it chose.
    auto secs = floor<seconds>(t);
    auto ms = duration_cast<milliseconds>(t - secs).count();
    std::tm tm = local_tm(system_clock::time_point(secs));
    std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} {} ", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, level_tag(lvl));
    // One message is one line: a client's text must not forge a line of its own nor hide one.
    append_line_text(out, msg);
    out.push_back('\n');
    return out;
}

RotatingFile::RotatingFile(const Clock& clock, fs::path dir, const LogFileOptions& opts)
    : clock_(clock), dir_(std::move(dir)), live_(dir_ / kLiveName), opts_(opts) {}

RotatingFile::~RotatingFile() {
    if (f_) std::fclose(f_);
}

std::unique_ptr<RotatingFile> RotatingFile::open(const Clock& clock, const fs::path& dir, const LogFileOptions& opts,
                                                 std::string* err) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        if (err) *err = "cannot create " + dir.string() + ": " + ec.message();
        return nullptr;
    }
    std::unique_ptr<RotatingFile> rf(new RotatingFile(clock, dir, opts));
    if (!rf->reopen()) {
        if (err) *err = "cannot open " + rf->live_.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    rf->prune();
    return rf;
}

bool RotatingFile::reopen() {
    // An existing file belongs to the day it was last written, so a file left from yesterday is
    // rotated by the first line of today.
    struct stat st {};
    bool existed = ::stat(live_.c_str(), &st) == 0;
    f_ = std::fopen(live_.c_str(), "ab");
    if (!f_) return false;
    if (existed) {
        size_ = static_cast<uint64_t>(st.st_size);
        day_ = local_day(std::chrono::system_clock::from_time_t(st.st_mtime));
    } else {
        size_ = 0;
        day_ = local_day(clock_.now());
    }
    return true;
}

void RotatingFile::write(Clock::wall_time t, std::string_view line) {
    std::string day = local_day(t);
    if (!f_ && !reopen()) return;  // the directory went away; try again with the next line
    bool new_day = opts_.daily && day != day_;
    bool full = opts_.max_bytes > 0 && size_ + line.size() >= opts_.max_bytes;
    if (size_ > 0 && (new_day || full)) rotate(t, day);
    if (!f_) return;
    day_ = day;
    size_t n = std::fwrite(line.data(), 1, line.size(), f_);
    size_ += n;
    // The log is low volume; flushing every line means a crash loses nothing.
    std::fflush(f_);
}

void RotatingFile::rotate(Clock::wall_time t, const std::string& day) {
    std::fflush(f_);
    std::error_code ec;
    fs::rename(live_, dir_ / rotated_log_name(dir_, day), ec);
    if (ec) return;  // keep appending to the file we have rather than lose lines
    std::fclose(f_);
    f_ = std::fopen(live_.c_str(), "ab");
    size_ = 0;
    day_ = day;
    prune();
}

void RotatingFile::prune() {
    struct Rotated {
        fs::file_time_type mtime;
        std::string name;
        uint64_t size;
    };
    const auto limit = clock_.now() - opts_.keep;
    std::vector<Rotated> kept;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_rotated_name(name)) continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        auto mtime = it->last_write_time(fe);
        if (fe) continue;
        if (std::chrono::file_clock::to_sys(mtime) < limit) {
            fs::remove(it->path(), fe);
            continue;
        }
        const uint64_t size = it->file_size(fe);
        kept.push_back({mtime, std::move(name), fe ? 0 : size});
    }
    // The folder's bound: the oldest rotated files go until the rest and a full live file fit.
    const uint64_t live = opts_.max_bytes > 0 ? opts_.max_bytes : size_;
    const uint64_t room = opts_.max_total_bytes > live ? opts_.max_total_bytes - live : 0;
    uint64_t total = 0;
    for (const auto& r : kept) total += r.size;
    if (total <= room) return;
    std::sort(kept.begin(), kept.end(),
              [](const Rotated& a, const Rotated& b) { return std::tie(a.mtime, a.name) < std::tie(b.mtime, b.name); });
    for (const auto& r : kept) {
        if (total <= room) break;
        std::error_code fe;
        if (fs::remove(dir_ / r.name, fe)) total -= r.size;
    }
}

void RotatingFile::flush() {
    if (f_) std::fflush(f_);
}

void LogSink::use_file(std::unique_ptr<RotatingFile> file) {
    std::lock_guard lk(mutex_);
    console_ = false;
    file_ = std::move(file);
}

void LogSink::close_console() {
    std::lock_guard lk(mutex_);
    console_ = false;
}

void LogSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!console_ && !file_) return;
    // Read under the sink's lock, so the file's lines are in the order of their stamps.
    auto t = clock_.now();
    std::string line = format_line(t, msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    if (file_)
        file_->write(t, line);
    else
        console_raw(line);
}

void LogSink::flush_() {
    if (file_) file_->flush();
}

}  // namespace tark::logdetail
