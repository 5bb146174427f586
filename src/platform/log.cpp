#include "platform/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <spdlog/logger.h>

#include "platform/held_output.h"
#include "platform/rotating_sink.h"
#include "platform/settings.h"

namespace tark {

namespace {

// Console lines are flushed at once when they come seldom; under load (the probe prints a line per
// request) they are gathered and flushed by a background thread at most every 50 ms, so the console
// costs no system call per request.
class ConsoleOut {
public:
    ConsoleOut() {
        static char buf[1 << 16];
        std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
    }
    ~ConsoleOut() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (flusher_.joinable()) flusher_.join();
        std::fflush(stdout);
    }

    void write(std::string_view a, std::string_view b) {
        std::lock_guard lk(mu_);
        std::fwrite(a.data(), 1, a.size(), stdout);
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), stdout);
        auto now = std::chrono::steady_clock::now();
        if (now - last_flush_ >= kGather) {
            std::fflush(stdout);
            last_flush_ = now;
            return;
        }
        if (!dirty_) {
            dirty_ = true;
            if (!flusher_.joinable()) flusher_ = std::thread([this] { run(); });
            cv_.notify_one();
        }
    }

private:
    static constexpr std::chrono::milliseconds kGather{50};

    void run() {
        std::unique_lock lk(mu_);
        while (!stop_) {
            cv_.wait(lk, [&] { return stop_ || dirty_; });
            if (stop_) break;
            cv_.wait_for(lk, kGather, [&] { return stop_; });
            std::fflush(stdout);
            last_flush_ = std::chrono::steady_clock::now();
            dirty_ = false;
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::chrono::steady_clock::time_point last_flush_{};
    bool dirty_ = false;
    bool stop_ = false;
    std::thread flusher_;
};

void write_stdout(std::string_view a, std::string_view b) {
    static ConsoleOut out;
    out.write(a, b);
}

spdlog::string_view_t sv(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

Log::Log(const Clock& clock)
    : clock_(clock),
      sink_(std::make_shared<logdetail::LogSink>(clock)),
      logger_(std::make_shared<spdlog::logger>("tark", sink_)) {
    logger_->set_level(spdlog::level::debug);
}

Log::~Log() { logger_->flush(); }

bool Log::open_file(const std::filesystem::path& dir, LogFileOptions opts) {
    std::string err;
    auto file = logdetail::RotatingFile::open(clock_, dir, opts, &err);
    bool ok = file != nullptr;
    sink_->use_file(std::move(file));
    return ok;
}

void Log::close_console() { sink_->close_console(); }

namespace {

// Messages are passed as ready text: the string_view overload keeps a "{}" in a message from
// being read as a format placeholder. A line held with its step's rows (platform/held_output.h)
// keeps its logger alive until it goes out.
void emit(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level, std::string_view msg) {
    if (HeldOutput::holding()) {
        HeldOutput::after_release([logger, level, m = std::string(msg)] { emit(logger, level, m); });
        return;
    }
    logger->log(level, sv(msg));
}

}  // namespace

void Log::debug(std::string_view msg) { emit(logger_, spdlog::level::debug, msg); }
void Log::info(std::string_view msg) { emit(logger_, spdlog::level::info, msg); }
void Log::warn(std::string_view msg) { emit(logger_, spdlog::level::warn, msg); }
void Log::error(std::string_view msg) { emit(logger_, spdlog::level::err, msg); }

void Log::flush() { logger_->flush(); }

void append_line_text(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\x");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + start, text.size() - start);
}

std::string shown_text(std::string_view text) {
    if (text.size() <= kShownTextBytes) return std::string(text);
    size_t cut = kShownTextBytes;
    // A UTF-8 character has at most three continuation bytes (10xxxxxx) after its first.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return fmt::format("{}\xE2\x80\xA6({} bytes)", text.substr(0, cut), text.size());
}

LogFileOptions log_file_options(const Settings& s, std::vector<std::string>& problems) {
    LogFileOptions o;
    // At most 2^43 MiB, so that the bytes fit in 64 bits.
    o.max_total_bytes = s.get_uint("log_max_total_mb", kLogMaxTotalMiB, "a number of MiB", problems, uint64_t{1} << 43)
                        << 20;
    return o;
}

void console(std::string_view line) {
    if (HeldOutput::holding()) {
        HeldOutput::after_release([l = std::string(line)] { console(l); });
        return;
    }
    std::string out;
    out.reserve(line.size() + 1);
    append_line_text(out, line);
    out.push_back('\n');
    write_stdout(out, {});
}

void console_raw(std::string_view text) {
    if (HeldOutput::holding()) {
        HeldOutput::after_release([t = std::string(text)] { console_raw(t); });
        return;
    }
    write_stdout(text, {});
}

std::string rotated_log_name(const std::filesystem::path& dir, std::string_view day) {
    for (unsigned n = 1;; ++n) {
        std::string name = fmt::format("tark.{}.{:03}.log", day, n);
        std::error_code ec;  // a name that cannot be checked is tried: the rename then reports it
        if (!std::filesystem::exists(dir / name, ec)) return name;
    }
}

}  // namespace tark
