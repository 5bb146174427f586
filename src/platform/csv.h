#pragma once
// CSV exports: comma separator, LF line ends, standard quoting (a field is quoted when it holds
// a comma, a quote, CR or LF, or begins with a blank; quotes inside are doubled), written through
// a buffer of 4096 bytes.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tark {

class CsvWriter {
public:
    // Writes into an open stdio file; the file stays owned by the caller.
    explicit CsvWriter(std::FILE* f, size_t buffer = 4096);
    ~CsvWriter();  // flushes

    void bom();  // EF BB BF
    void row(std::initializer_list<std::string_view> fields);
    void row(const std::vector<std::string>& fields);
    // Writes the buffer to the file and flushes the file; false when writing failed.
    bool flush();
    // Take back everything written so far, for a read that fails after rows went out: the file
    // is empty again, or holds the byte-order mark alone. The writer must own the file from its
    // beginning. False when the file could not be cut or written.
    bool truncate();
    bool rewind_to_bom();
    bool failed() const { return failed_; }

private:
    void field(std::string_view f, bool first);
    void put(std::string_view s);
    std::FILE* f_;
    std::string buf_;
    size_t cap_;
    bool failed_ = false;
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

}  // namespace tark
