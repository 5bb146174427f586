#include "platform/csv.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <unistd.h>

namespace tark {

namespace {

// The bytes that make a field quoted wherever they stand.
constexpr std::array<bool, 256> kQuoteBytes = [] {
    std::array<bool, 256> t{};
    for (char c : {',', '"', '\r', '\n'}) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

bool needs_quotes(std::string_view f) {
    if (f.empty()) return false;
    // "\." alone on a line ends a PostgreSQL COPY; quoting it keeps such an import from stopping.
    if (f == "\\.") return true;
    if (f.front() == ' ' || f.front() == '\t') return true;
    for (char c : f)
        if (kQuoteBytes[static_cast<unsigned char>(c)]) return true;
    return false;
}

constexpr size_t kExportBuffer = size_t{1} << 16;

}  // namespace

std::string csv_field(std::string_view f) {
    if (!needs_quotes(f)) return std::string(f);
    std::string out;
    out.reserve(f.size() + 2);
    out.push_back('"');
    for (char c : f) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

CsvWriter::CsvWriter(std::FILE* f, size_t buffer)
    : f_(f),
      buf_(std::make_unique<char[]>(buffer == 0 ? 1 : buffer)),
      cap_(buffer == 0 ? 1 : buffer),
      failed_(f == nullptr) {}

CsvWriter::~CsvWriter() {
    if (f_) flush();
}

void CsvWriter::release() {
    f_ = nullptr;
    len_ = 0;
    failed_ = true;
}

void CsvWriter::bom() { put("\xEF\xBB\xBF"); }

void CsvWriter::field(std::string_view f) {
    const bool comma = row_started_;
    row_started_ = true;
    if (needs_quotes(f)) {
        if (comma) put(',');
        quoted(f);
        return;
    }
    // The usual field: separator and text copied into the buffer at once when they fit.
    if (!failed_ && len_ + f.size() + 1 <= cap_) {
        char* at = buf_.get() + len_;
        if (comma) *at++ = ',';
        if (!f.empty()) std::memcpy(at, f.data(), f.size());
        len_ = static_cast<size_t>(at - buf_.get()) + f.size();
        if (len_ == cap_) spill();
        return;
    }
    if (comma) put(',');
    put(f);
}

// Written piece by piece between the quotes it doubles, so no copy of the field is made.
void CsvWriter::quoted(std::string_view f) {
    put('"');
    for (size_t q; (q = f.find('"')) != std::string_view::npos; f.remove_prefix(q + 1)) {
        put(f.substr(0, q + 1));
        put('"');
    }
    put(f);
    put('"');
}

void CsvWriter::field(int64_t v) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    field(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

void CsvWriter::end_row() {
    put('\n');
    row_started_ = false;
}

void CsvWriter::row(std::initializer_list<std::string_view> fields) {
    for (std::string_view f : fields) field(f);
    end_row();
}

void CsvWriter::row(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) field(f);
    end_row();
}

void CsvWriter::spill() {
    if (!failed_ && std::fwrite(buf_.get(), 1, len_, f_) != len_) fail();
    len_ = 0;
}

void CsvWriter::fail() {
    failed_ = true;
    errno_ = errno;
}

void CsvWriter::put(char c) {
    if (failed_) return;
    buf_[len_++] = c;
    if (len_ == cap_) spill();
}

void CsvWriter::put(std::string_view s) {
    if (failed_) return;
    // Fill the buffer and hand it to the file in whole pieces of `cap_` bytes.
    while (!s.empty()) {
        const size_t take = std::min(s.size(), cap_ - len_);
        std::memcpy(buf_.get() + len_, s.data(), take);
        len_ += take;
        s.remove_prefix(take);
        if (len_ == cap_) {
            spill();
            if (failed_) return;
        }
    }
}

bool CsvWriter::flush() {
    if (!f_) return false;
    if (len_ > 0) spill();
    if (!failed_ && std::fflush(f_) != 0) fail();
    return !failed_;
}

bool CsvWriter::truncate() {
    len_ = 0;
    if (!f_) return false;
    // Whatever stdio still holds must reach the file before it is cut, or it would land after
    // the cut.
    bool ok = std::fflush(f_) == 0;
    ok = ::ftruncate(::fileno(f_), 0) == 0 && ok;
    ok = std::fseek(f_, 0, SEEK_SET) == 0 && ok;
    if (ok) {
        std::clearerr(f_);
        failed_ = false;
    }
    row_started_ = false;
    return ok;
}

bool CsvWriter::rewind_to_bom() {
    if (!truncate()) return false;
    bom();
    return flush();
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    static std::atomic<unsigned> counter{0};
    // The process id and a counter keep two writers of the same target, in this process or
    // another, off each other's temporary file.
    // A short name of its own, so a target name near the file-name limit still gets a temporary file.
    auto slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    tmp_ = dir + "/.tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1) + 1);
    f_ = std::fopen(tmp_.c_str(), "wb");
    if (!f_) {
        err_ = "cannot create " + tmp_ + ": " + std::strerror(errno);
        tmp_.clear();
    }
}

AtomicFile::~AtomicFile() {
    if (f_) std::fclose(f_);
    if (!tmp_.empty()) std::remove(tmp_.c_str());
}

bool AtomicFile::commit() {
    if (!f_) {
        if (err_.empty()) err_ = "file already closed";
        return false;
    }
    bool good = std::fflush(f_) == 0 && !std::ferror(f_);
    int saved = errno;
    if (std::fclose(f_) != 0 && good) {
        good = false;
        saved = errno;
    }
    f_ = nullptr;
    if (!good) {
        err_ = "cannot write " + tmp_ + ": " + std::strerror(saved);
        return false;  // the destructor removes the temporary file
    }
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0) {
        err_ = "cannot rename " + tmp_ + " to " + path_ + ": " + std::strerror(errno);
        return false;
    }
    tmp_.clear();
    return true;
}

CsvExportFile::CsvExportFile(std::string path) : file_(std::move(path)), csv_(file_.get(), kExportBuffer) {
    if (!file_.ok()) return;
    // The writer's buffer is the only one: stdio would copy every piece a second time.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    csv_.bom();
}

bool CsvExportFile::commit() {
    if (!file_.ok()) return false;
    if (!csv_.flush()) {
        err_ = std::string("cannot write the export: ") + std::strerror(csv_.error_number());
        csv_.release();
        return false;  // the temporary file goes with file_
    }
    // The writer's last write is done: the file may close.
    csv_.release();
    return file_.commit();
}

}  // namespace tark
