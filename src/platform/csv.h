#pragma once
// CSV exports: comma separator, LF line ends, standard quoting (a field is quoted when it holds
// a comma, a quote, CR or LF, or begins with a blank; quotes inside are doubled), written through
// one buffer (4096 bytes unless asked otherwise; an export file's is larger, see CsvExportFile).
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tark {

class CsvWriter {
public:
    // Writes into an open stdio file; the file stays owned by the caller, who closes it only
    // after the writer's last write: once the writer is gone, or after release().
    explicit CsvWriter(std::FILE* f, size_t buffer = 4096);
    ~CsvWriter();  // flushes into the file it still holds; after release() it writes nothing

    void bom();  // EF BB BF
    // A row cell by cell: fields, then end_row(). Nothing here allocates once the buffer exists.
    void field(std::string_view f);
    void field(int64_t v);
    void end_row();
    void row(std::initializer_list<std::string_view> fields);
    void row(const std::vector<std::string>& fields);
    // Writes the buffer to the file and flushes the file; false when writing failed.
    bool flush();
    // Take back everything written so far, for a read that fails after rows went out: the file
    // is empty again, or holds the byte-order mark alone. The writer must own the file from its
    // beginning. False when the file could not be cut or written.
    bool truncate();
    bool rewind_to_bom();
    // Lets go of the file, so that its owner may close it: later writes fail and nothing more,
    // the destructor's flush included, reaches the file. Flush first to keep what is buffered.
    void release();
    bool failed() const { return failed_; }
    int error_number() const { return errno_; }  // errno of the write that failed

private:
    void put(std::string_view s);
    void put(char c);
    void quoted(std::string_view f);
    void spill();
    void fail();
    std::FILE* f_;
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0;
    size_t cap_;
    bool failed_;
    int errno_ = 0;
    bool row_started_ = false;
};

// One quoted-or-not CSV field (exposed for tests).
std::string csv_field(std::string_view f);

// Writes a file by way of a temporary file in the same directory renamed onto `path` at commit(),
// so no reader ever sees a half-written file.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // removes the temporary file unless committed
    bool ok() const { return f_ != nullptr; }
    const std::string& error() const { return err_; }
    std::FILE* get() const { return f_; }
    bool commit();  // flush, fsync-free close and rename

private:
    std::string path_, tmp_, err_;
    std::FILE* f_ = nullptr;
};

// One CSV export file: written under a temporary name beside `path` through a buffer of 64 KiB (a
// write per 64 KiB of rows), starting with the byte-order mark, and renamed onto `path` only when
// every byte was written, flushed and closed without an error. A full disk therefore never leaves
// a cut-off export behind: whatever fails, the temporary file is removed. The AtomicFile owns the
// stdio file; the writer lets go of it before commit() closes it, so nothing is written after.
class CsvExportFile {
public:
    explicit CsvExportFile(std::string path);
    bool ok() const { return file_.ok(); }
    const std::string& error() const { return err_.empty() ? file_.error() : err_; }
    CsvWriter& csv() { return csv_; }
    bool commit();

private:
    AtomicFile file_;
    CsvWriter csv_;
    std::string err_;
};

}  // namespace tark
