#pragma once
// Reading a large result set at the speed of the driver: every column is bound to a buffer of its
// own and rows arrive in blocks where the driver can complete a value too long for its buffer
// within a block (SQL_GD_BLOCK); otherwise one row per fetch, still through the bound buffers.
// A value longer than its buffer is read in full once and the buffer grows to it (up to 16 KiB),
// so a column of long texts costs an extra call only until its longest value has been seen. The
// SQLite driver fills a bound buffer to its end on every row, so a buffer best starts small.
// Memory stays the buffers' whatever the number of rows.
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/db/db.h"

namespace tark::db {

class BlockReader {
public:
    // Takes over reading `rows`, which must outlive the reader and not be read otherwise.
    // `text_capacity`: the bytes each column's buffer first holds per row.
    explicit BlockReader(Rows& rows, size_t text_capacity = 256, size_t block_rows = 64);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Advances to the next row; false at the end. Throws Error when the fetch fails.
    bool next();
    int columns() const;
    // Values of the current row, in any order and as often as wanted; valid until next().
    bool is_null(int col) const;
    std::string_view text(int col) const;  // null reads as ""
    int64_t i64(int col) const;            // null or not an integer: ScanError

    // How many rows one fetch asks for (1 where the driver cannot complete values in a block).
    size_t block_rows() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tark::db
