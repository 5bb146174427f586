/*
 * Reads the rows of an ODBC result through column buffers bound with SQLBindCol, several rows per
 * SQLFetch when the driver allows SQLGetData in a block, otherwise one. Each value comes out as
 * text: narrow values straight from the buffer, wide ones converted to UTF-8, and values longer
 * than their buffer read again whole with SQLGetData. next() steps within the fetched block or
 * fetches the next one, settle() prepares the current row, and regrow() widens buffers only
 * between fetches. The destructor sets the statement back to single-row unbound reading, or has
 * the cursor forget it.
 */
#include "platform/db/block_reader.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/db/odbc_detail.h"

namespace tark::db {

namespace {

// ODBC takes integer attribute values in the pointer argument.
SQLPOINTER attr(uintptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Ceiling for regrow(), unless a buffer is already larger.
constexpr size_t kGrowLimit = 16384;

}  // namespace

struct BlockReader::Impl {
    struct Column {
        size_t cap = 0;              // bytes of one row's value, without the terminator
        std::vector<char> narrow;    // (cap + 1) bytes per row
        std::vector<SQLWCHAR> wide;  // cap / 2 + 1 units per row
        // One indicator per row of the block: a byte length, SQL_NULL_DATA or SQL_NO_TOTAL.
        std::vector<SQLLEN> ind;
        std::string value;  // a value that did not fit, or a wide value as UTF-8
        bool in_value = false;
    };

    detail::Cursor& cur;
    SQLHSTMT h;
    bool wide;
    bool block;  // several rows per fetch
    std::vector<Column> cols;
    std::vector<SQLUSMALLINT> status;
    // Written by the driver through SQL_ATTR_ROWS_FETCHED_PTR; set by hand when unbound.
    SQLULEN fetched = 0;
    size_t pos = 0;
    bool on_row = false;
    // True from the start when the result has no columns.
    bool done;
    bool bound = false;
    // The driver lacks SQL_GD_BOUND, so no column is bound and every value is read with
    // SQLGetData.
    bool unbound = false;

    Impl(detail::Cursor& c, size_t text_capacity, size_t block_rows)
        : cur(c), h(c.handle()), wide(c.connection().wide()), done(c.columns() == 0) {
        SQLUINTEGER gd = 0;
        // gd stays 0 if the call fails, and such a driver is then read unbound.
        SQLGetInfo(c.connection().dbc(), SQL_GETDATA_EXTENSIONS, &gd, sizeof gd, nullptr);
        // Without SQL_GD_BOUND a bound value that did not fit could not be read again: such a
        // driver gets every value by SQLGetData.
        unbound = !(gd & SQL_GD_BOUND);
        // Reading a long value inside a block needs SQLSetPos followed by SQLGetData, which is
        // what SQL_GD_BLOCK allows.
        block = !unbound && (gd & SQL_GD_BLOCK) && block_rows > 1;
        const size_t n = block ? block_rows : 1;
        cols.resize(static_cast<size_t>(c.columns()));
        status.assign(n, SQL_ROW_SUCCESS);
        // One indicator each, so that settle() can write ind[0] when no column is bound.
        for (Column& col : cols) col.ind.assign(1, 0);
        if (done || unbound) return;
        // The driver writes into fetched and status at every fetch, so Impl must outlive the use
        // of these pointers; the destructor clears them.
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, attr(n), 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0)))
            c.connection().fail(SQL_HANDLE_STMT, h, "SQLSetStmtAttr(ROW_ARRAY_SIZE)");
        bound = true;
        for (size_t i = 0; i < cols.size(); ++i) bind(i, text_capacity);
    }

    ~Impl() {
        if (!bound) return;
        // The statement may be kept for another use: it must read one row at a time again.
        // One the driver does not set back is not kept.
        if (!SQL_SUCCEEDED(SQLFreeStmt(h, SQL_UNBIND)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0)) ||
            !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, attr(1), 0)))
            cur.forget();
    }

    size_t rows() const { return status.size(); }

    void bind(size_t i, size_t cap) {
        Column& c = cols[i];
        c.cap = cap;
        c.ind.assign(rows(), 0);
        SQLRETURN rc;
        auto n = static_cast<SQLUSMALLINT>(i + 1);
        if (wide) {
            // With 2-byte units, cap 255 gives 127 + 1 = 128 units, 256 bytes per row: 127
            // characters and the terminator.
            const size_t units = cap / sizeof(SQLWCHAR) + 1;
            c.wide.assign(units * rows(), 0);
            rc = SQLBindCol(h, n, SQL_C_WCHAR, c.wide.data(), static_cast<SQLLEN>(units * sizeof(SQLWCHAR)),
                            c.ind.data());
        } else {
            // cap 255 gives 256 bytes per row, the last for the terminator.
            c.narrow.assign((cap + 1) * rows(), 0);
            rc = SQLBindCol(h, n, SQL_C_CHAR, c.narrow.data(), static_cast<SQLLEN>(cap + 1), c.ind.data());
        }
        if (!SQL_SUCCEEDED(rc)) cur.connection().fail(SQL_HANDLE_STMT, h, "SQLBindCol");
    }

    bool fits(const Column& c, SQLLEN ind) const {
        if (ind == SQL_NULL_DATA) return true;
        if (ind == SQL_NO_TOTAL) return false;
        // Wide room is whole units only: cap 255 allows 254 bytes, the indicator counting bytes
        // without the terminator.
        const size_t room = wide ? (c.cap / sizeof(SQLWCHAR)) * sizeof(SQLWCHAR) : c.cap;
        return static_cast<size_t>(ind) <= room;
    }

    // The whole of a value that did not fit, read again from its start.
    void read_whole(size_t i) {
        Column& c = cols[i];
        auto n = static_cast<SQLUSMALLINT>(i + 1);
        c.value.clear();
        std::vector<SQLWCHAR> units;
        char buf[8192];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = wide ? SQLGetData(h, n, SQL_C_WCHAR, buf, sizeof buf, &ind)
                                : SQLGetData(h, n, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) cur.connection().fail(SQL_HANDLE_STMT, h, "SQLGetData");
            if (ind == SQL_NULL_DATA) {
                c.ind[pos] = SQL_NULL_DATA;
                c.in_value = false;
                return;
            }
            const size_t term = wide ? sizeof(SQLWCHAR) : 1;
            // A truncated piece holds the buffer less its terminator: 8191 bytes narrow, 8190
            // wide.
            bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
            size_t got = more ? sizeof buf - term : static_cast<size_t>(ind);
            if (wide) {
                // Only whole units are kept.
                got -= got % sizeof(SQLWCHAR);
                const auto* w = reinterpret_cast<const SQLWCHAR*>(buf);
                units.insert(units.end(), w, w + got / sizeof(SQLWCHAR));
            } else {
                c.value.append(buf, got);
            }
            if (!more) break;
        }
        // Units are collected across pieces before converting, so a character split between two
        // pieces converts whole.
        if (wide) c.value = detail::to_utf8(units.data(), units.size());
        c.in_value = true;
    }

    // Makes the values of row `pos` readable.
    void settle() {
        bool grow = false;
        for (size_t i = 0; i < cols.size(); ++i) {
            Column& c = cols[i];
            const SQLLEN ind = c.ind[pos];
            c.in_value = false;
            if (unbound) {
                // Cleared so that a NULL marker left by an earlier row does not stay on a value
                // that is present.
                c.ind[pos] = 0;
                read_whole(i);
            } else if (!fits(c, ind)) {
                // In a block the cursor must stand on this row (1-based) before SQLGetData can
                // read it.
                if (block &&
                    !SQL_SUCCEEDED(SQLSetPos(h, static_cast<SQLSETPOSIROW>(pos + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
                    cur.connection().fail(SQL_HANDLE_STMT, h, "SQLSetPos");
                read_whole(i);
                grow = true;
            } else if (wide && ind != SQL_NULL_DATA) {
                const size_t units = c.cap / sizeof(SQLWCHAR) + 1;
                c.value = detail::to_utf8(c.wide.data() + pos * units, static_cast<size_t>(ind) / sizeof(SQLWCHAR));
                c.in_value = true;
            }
        }
        // Buffers grow only between fetches, once the rows of this block have been read.
        grow_after_block = grow_after_block || grow;
    }
    bool grow_after_block = false;

    void regrow() {
        for (size_t i = 0; i < cols.size(); ++i) {
            Column& c = cols[i];
            size_t need = c.cap;
            // fetched still counts the block just read, since regrow() runs before the next fetch.
            for (size_t r = 0; r < fetched && r < rows(); ++r)
                if (c.ind[r] != SQL_NULL_DATA && c.ind[r] != SQL_NO_TOTAL && static_cast<size_t>(c.ind[r]) > need)
                    need = static_cast<size_t>(c.ind[r]);
            if (c.in_value && c.value.size() > need) need = c.value.size();
            if (need <= c.cap) continue;
            // A driver may fill a bound buffer to its end on every row (the SQLite driver pads it
            // with zeros), so a buffer grows only up to kGrowLimit: one value far longer than the
            // rest is read whole whenever it comes instead of costing every row after it.
            const size_t grown = std::min(need + need / 4, std::max(kGrowLimit, c.cap));
            if (grown > c.cap) bind(i, grown);
        }
        grow_after_block = false;
    }

    bool next() {
        on_row = false;
        if (done) return false;
        if (fetched > 0 && pos + 1 < fetched) {
            ++pos;
        } else {
            if (grow_after_block) regrow();
            fetched = 0;
            SQLRETURN rc = SQLFetch(h);
            // Unbound, the driver is given no rows-fetched pointer, so a successful fetch counts
            // as one row here.
            if (unbound && SQL_SUCCEEDED(rc)) fetched = 1;
            // A success that delivered no rows is treated as the end.
            if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && fetched == 0)) {
                done = true;
                return false;
            }
            // done is set first, so a later next() returns false.
            if (!SQL_SUCCEEDED(rc)) {
                done = true;
                cur.connection().fail(SQL_HANDLE_STMT, h, "SQLFetch");
            }
            pos = 0;
        }
        // A failed row is not settled; at() refuses to read it.
        if (status[pos] != SQL_ROW_ERROR) settle();
        on_row = true;
        return true;
    }

    const Column& at(int col) const {
        if (!on_row) throw ScanError("no current row to read column " + std::to_string(col));
        if (col < 0 || static_cast<size_t>(col) >= cols.size())
            throw ScanError("column " + std::to_string(col) + " does not exist");
        if (status[pos] == SQL_ROW_ERROR) throw ScanError("the row could not be read");
        return cols[static_cast<size_t>(col)];
    }

    bool is_null(int col) const { return at(col).ind[pos] == SQL_NULL_DATA; }

    std::string_view text(int col) const {
        const Column& c = at(col);
        if (c.in_value) return c.value;
        if (c.ind[pos] == SQL_NULL_DATA) return {};
        // The view points into the row's slot of the bound buffer and stays valid only until the
        // next call of next().
        return {c.narrow.data() + pos * (c.cap + 1), static_cast<size_t>(c.ind[pos])};
    }
};

BlockReader::BlockReader(Rows& rows, size_t text_capacity, size_t block_rows)
    : impl_(std::make_unique<Impl>(rows.cursor(), text_capacity, block_rows)) {}

BlockReader::~BlockReader() = default;

bool BlockReader::next() { return impl_->next(); }
int BlockReader::columns() const { return static_cast<int>(impl_->cols.size()); }
bool BlockReader::is_null(int col) const { return impl_->is_null(col); }
std::string_view BlockReader::text(int col) const { return impl_->text(col); }
size_t BlockReader::block_rows() const { return impl_->rows(); }

// Blanks around the text are dropped and a leading '+' is accepted: " +42 " gives 42; an empty
// text, trailing characters or a value beyond int64 throw.
int64_t BlockReader::i64(int col) const {
    if (is_null(col)) throw ScanError("column " + std::to_string(col) + " is null");
    std::string_view s = text(col);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // from_chars rejects '+'; a lone "+" is kept, so it still fails.
    if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        throw ScanError("column " + std::to_string(col) + " is not an integer");
    return v;
}

}  // namespace tark::db
