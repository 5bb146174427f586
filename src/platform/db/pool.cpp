// The connection pool, and the Rows and Tx handles that hold its connections.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "platform/db/odbc_detail.h"
#include "platform/db/write_gate.h"
#include "platform/thread_policy.h"

namespace tark::db {

namespace detail {

Lease::Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> conn, uint64_t generation)
    : pool_(std::move(pool)), conn_(std::move(conn)), generation_(generation) {}

Lease::~Lease() {
    if (pool_ && conn_) pool_->release(std::move(conn_), owner_, generation_);
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {
constexpr const char* kReplacedError = "the database file was replaced while the statement ran";
constexpr const char* kReplacedLogError = "the database file lies beside the write-ahead log of the file it replaced";

// Writes what the write-ahead log holds into the database file the connection opened and cuts the
// log to nothing. For a connection to a replaced file: that file is no longer at the path (or is at
// another name), while its log still is, beside the new file. Whether it did shows in the size of
// the log at the path (refuse_beside_replaced_log).
void empty_log(Connection& c) noexcept {
    Handle st;
    if (!SQL_SUCCEEDED(st.alloc(SQL_HANDLE_STMT, c.dbc()))) return;
    static char sql[] = "PRAGMA wal_checkpoint(TRUNCATE)";
    if (SQL_SUCCEEDED(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql), SQL_NTS))) SQLFetch(st.get());
}

bool has_content(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string user_name(uid_t uid) {
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    const std::string id = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

// Why this process cannot write `path`, or "" when it can (or the file is not there).
std::string why_unwritable(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
    const int err = errno;
    const std::string why = path + " is not writable by " + user_name(::geteuid()) + ": ";
    struct stat st {};
    if (err == EROFS) return why + "it lies on a read-only file system";
    if (err == EPERM) return why + "it is marked immutable (lsattr), or a security rule forbids it";
    if (err == EACCES && ::stat(path.c_str(), &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return why + "it belongs to " + user_name(st.st_uid) + ", mode " + mode;
    }
    return why + std::strerror(err);
}
}  // namespace

PoolCore::PoolCore(std::string connection_string, Kind kind, PoolOptions opts)
    : connection_string_(std::move(connection_string)), kind_(kind), opts_(std::move(opts)) {
    opts_.max_open = std::max(opts_.max_open, 1);
    opts_.max_idle = std::clamp(opts_.max_idle, 0, opts_.max_open);
    if (!SQL_SUCCEEDED(env_.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE)))
        throw Error("cannot allocate the ODBC environment");
    SQLRETURN rc = SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_OV_ODBC3)), 0);
    if (!SQL_SUCCEEDED(rc)) {
        auto d = diagnose(SQL_HANDLE_ENV, env_.get(), false);
        throw Error(d.text.empty() ? "cannot select ODBC version 3" : d.text);
    }
    // release() must not allocate: it runs in destructors.
    idle_.reserve(static_cast<size_t>(opts_.max_idle));
    if (kind_ == Kind::Sqlite) file_ = connection_attribute(connection_string_, "DATABASE");
}

PoolCore::~PoolCore() { idle_.clear(); }

std::shared_ptr<Lease> PoolCore::acquire() {
    std::unique_lock lk(mu_);
    const auto self = std::this_thread::get_id();
    const bool nested = held_.count(self) > 0;
    if (!file_.empty()) notice_replaced_file(lk);
    if (nested && stale_ > 0) {
        // This thread holds a connection to the replaced file, which must close before any
        // connection opens the new one: waiting here would never end.
        throw Error(kReplacedError);
    }
    if (!nested) wait_for_slot(lk);
    if (!file_.empty()) refuse_beside_replaced_log(lk);
    ++held_[self];
    const uint64_t generation = generation_;
    while (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        if (c->opened_read_only() && writable_again()) {
            // Read-only for good: a connection opened now writes the file.
            lk.unlock();
            c.reset();
            lk.lock();
            --open_;
            continue;
        }
        lk.unlock();
        return std::make_shared<Lease>(shared_from_this(), std::move(c), generation);
    }
    // The slot is taken before connecting so that a slow connect cannot overshoot max_open.
    ++open_;
    lk.unlock();
    std::unique_ptr<Connection> c;
    const auto before = file_.empty() ? std::nullopt : file_id(file_);
    try {
        c = std::make_unique<Connection>(env_.get(), kind_);
        c->connect(connection_string_, opts_);
    } catch (...) {
        c.reset();
        lk.lock();
        --open_;
        if (generation != generation_) --stale_;
        if (--held_[self] == 0) held_.erase(self);
        let_go_of_replaced_file(lk);
        lk.unlock();
        cv_.notify_all();
        throw;
    }
    auto lease = std::make_shared<Lease>(shared_from_this(), std::move(c), generation);
    if (!file_.empty()) adopt_file(lease, before);
    return lease;
}

// With every connection taken, the one given back goes to a waiting interactive thread first, and
// to a bulk one only when none waits; a bulk thread that has seen kMaxPassedOver interactive ones
// take a connection ahead of it is next, so that it never waits for good.
void PoolCore::wait_for_slot(std::unique_lock<std::mutex>& lk) {
    const bool bulk = current_lane() == Lane::Bulk;
    int& waiting = bulk ? bulk_waiting_ : interactive_waiting_;
    auto may_take = [&] {
        if (stale_ != 0 || (idle_.empty() && open_ >= opts_.max_open)) return false;
        const bool bulk_next = bulk_waiting_ > 0 && (interactive_waiting_ == 0 || passed_over_ >= kMaxPassedOver);
        return bulk == bulk_next;
    };
    ++waiting;
    const bool waits = !may_take();
    if (waits) {
        InteractiveWait counted;  // nothing for a bulk thread
        cv_.wait(lk, may_take);
    }
    --waiting;
    if (bulk || bulk_waiting_ == 0)
        passed_over_ = 0;
    else
        ++passed_over_;
    // Another slot may be free for a thread of the other lane, which the test above kept waiting.
    if (waits) cv_.notify_all();
}

int PoolCore::waiting() const {
    std::lock_guard lk(mu_);
    return interactive_waiting_ + bulk_waiting_;
}

// A restore that moves a copy over the database file leaves the open connections on the file it
// replaced, sharing that file's -wal and -shm files, still at the path, with the new one: their
// writes would be lost, and their checkpoints would damage the new file. So all of them are let go
// before any connection opens the file now at the path. SQLite neither checkpoints nor removes the
// log of a file that is no longer at its path when its last connection closes, and any connection
// to the new file would read that log as the new file's and apply another database's pages to it:
// so the last connection to the replaced file empties the log first, and while the log at the path
// may still be the replaced file's, no connection opens the new file and every statement fails.
void PoolCore::notice_replaced_file(std::unique_lock<std::mutex>& lk) {
    if (!opened_ || file_id(file_) == opened_) return;
    std::vector<std::unique_ptr<Connection>> idle;
    idle.swap(idle_);
    idle_.reserve(static_cast<size_t>(opts_.max_idle));
    stale_ = open_;
    ++generation_;
    opened_.reset();
    schema_due_ = !schema_.empty();
    replaced_log_ = true;
    refusal_told_ = readonly_told_ = false;
    if (!keeper_ && !idle.empty()) {
        keeper_ = std::move(idle.back());
        idle.pop_back();
    }
    const auto notice = notice_;
    lk.unlock();
    if (notice)
        notice("the database file " + file_ + " was replaced; its connections are reopened on the file now there");
    const int closed = static_cast<int>(idle.size());
    idle.clear();
    lk.lock();
    open_ -= closed;
    stale_ -= closed;
    let_go_of_replaced_file(lk);
    cv_.notify_all();
}

void PoolCore::let_go_of_replaced_file(std::unique_lock<std::mutex>& lk) noexcept {
    if (!keeper_ || stale_ != 1) return;
    auto c = std::move(keeper_);
    lk.unlock();
    empty_log(*c);
    c.reset();
    lk.lock();
    --open_;
    --stale_;
    cv_.notify_all();
}

void PoolCore::refuse_beside_replaced_log(std::unique_lock<std::mutex>& lk) {
    if (!replaced_log_ || opened_) return;
    const std::string log = file_ + "-wal";
    if (!has_content(log)) {
        replaced_log_ = false;
        return;
    }
    const auto notice = std::exchange(refusal_told_, true) ? nullptr : notice_;
    lk.unlock();
    if (notice)
        notice("the database file " + file_ + " was replaced beside the write-ahead log of the file it replaced (" +
               log + "), which SQLite would apply to it: every statement fails until " + log + " and " + file_ +
               "-shm are removed (stop the server, remove both, move the copy in again, start the server)");
    throw Error(kReplacedLogError);
}

bool PoolCore::writable_again() const { return ::faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) == 0; }

std::function<void(const std::string&)> PoolCore::notice_once(bool& told) {
    std::lock_guard lk(mu_);
    if (std::exchange(told, true)) return {};
    told_.store(true, std::memory_order_relaxed);
    return notice_;
}

void PoolCore::explain_refused_write(const std::string& driver_text) {
    if (driver_text.find("database is locked") != std::string::npos) {
        explain_locked_file();
        return;
    }
    if (driver_text.find("attempt to write a readonly database") == std::string::npos) return;
    try {
        auto notice = notice_once(readonly_told_);
        if (!notice) return;
        std::string why;
        for (const char* side : {"", "-wal", "-shm"})
            if (why = why_unwritable(file_ + side); !why.empty()) break;
        if (why.empty()) why = file_ + " was opened read-only, though " + user_name(::geteuid()) + " may write it now";
        notice("writes to the database are refused: " + why + "; they succeed again once it is writable");
    } catch (...) {
        // Out of memory while explaining: the statement fails all the same.
    }
}

void PoolCore::explain_locked_file() {
    try {
        auto notice = notice_once(locked_told_);
        if (!notice) return;
        const auto ms = opts_.busy_timeout.count();
        const std::string limit = ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
        notice("writes to the database fail: another program holds " + file_ +
               " locked for writing (a transaction left open in the sqlite3 shell, a backup or restore tool), and "
               "a write that cannot get it within " +
               limit + " fails; they succeed again once it lets go");
    } catch (...) {
        // As above.
    }
}

void PoolCore::wrote() noexcept {
    if (!told_.load(std::memory_order_relaxed)) return;
    std::lock_guard lk(mu_);
    readonly_told_ = locked_told_ = false;
    told_.store(false, std::memory_order_relaxed);
}

// Records which file the connections of this generation opened, and gives a new file its schema.
void PoolCore::adopt_file(const std::shared_ptr<Lease>& lease, const std::optional<FileId>& before) {
    const auto after = file_id(file_);
    bool apply = false;
    lease->conn().on_failure([this](const std::string& text) { explain_refused_write(text); });
    {
        std::lock_guard lk(mu_);
        if (lease->generation() != generation_) {
            // Opened while the file was let go: which file it has is unknown, so it may not be the
            // one that empties the replaced file's log.
            lease->conn().mark_broken();
            throw Error(kReplacedError);
        }
        // Replaced while connecting: which file the connection has is unknown. It has read
        // nothing yet, so closing it touches neither file.
        if (after && ((before && before != after) || (opened_ && opened_ != after))) {
            lease->conn().mark_broken();
            throw Error(kReplacedError);
        }
        if (!opened_ && after) opened_ = after;
        apply = opened_ && std::exchange(schema_due_, false);
    }
    if (!writable_again()) lease->conn().set_opened_read_only();
    if (!apply) return;
    try {
        detail::run_sqlite_schema(lease, schema_);
    } catch (...) {
        // The next connection to open tries again.
        lease->conn().mark_broken();
        std::lock_guard lk(mu_);
        schema_due_ = true;
        throw;
    }
}

void PoolCore::verify_file(const Lease& lease) {
    if (file_.empty()) return;
    const auto now = file_id(file_);
    std::lock_guard lk(mu_);
    if (lease.generation() != generation_ || (opened_ && now != opened_)) throw Error(kReplacedError);
}

void PoolCore::keep_schema(std::string schema_sql, std::function<void(const std::string&)> notice) {
    std::lock_guard lk(mu_);
    schema_ = std::move(schema_sql);
    notice_ = std::move(notice);
}

void PoolCore::release(std::unique_ptr<Connection> c, std::thread::id owner, uint64_t generation) noexcept {
    bool stale = false;
    {
        std::lock_guard lk(mu_);
        if (auto it = held_.find(owner); it != held_.end() && --it->second == 0) held_.erase(it);
        stale = generation != generation_;
        if (!stale && !c->broken() && static_cast<int>(idle_.size()) < opts_.max_idle) {
            idle_.push_back(std::move(c));
        } else if (stale && !c->broken() && !keeper_ && !file_.empty()) {
            keeper_ = std::move(c);  // to empty the replaced file's log when it is the last
        }
    }
    if (c) {
        // Closed before the slot is freed, so open() never undercounts live connections.
        c.reset();
        std::lock_guard lk(mu_);
        --open_;
        if (stale) --stale_;
    }
    if (stale) {
        std::unique_lock lk(mu_);
        let_go_of_replaced_file(lk);
    }
    cv_.notify_all();
}

int PoolCore::open() const {
    std::lock_guard lk(mu_);
    return open_;
}

int PoolCore::idle() const {
    std::lock_guard lk(mu_);
    return static_cast<int>(idle_.size());
}

}  // namespace detail

struct Rows::Impl : detail::Cursor {
    using Cursor::Cursor;
};

struct Pool::Impl : detail::PoolCore {
    using PoolCore::PoolCore;
    // SQLite's writers of this process, one at a time. A writer takes its connection first and
    // the turn after it, so the holder of the turn never waits for a connection that a thread
    // waiting for the turn holds.
    detail::WriteGate gate;
    detail::WriteGate* gate_of(Kind kind) { return kind == Kind::Sqlite ? &gate : nullptr; }
};

struct Tx::Impl {
    std::shared_ptr<detail::Lease> lease;
    detail::GateHold turn;  // declared after the lease: given up only once the transaction ended
    bool committed = false;
};

struct Writer::Impl {
    std::shared_ptr<detail::Lease> lease;
    detail::GateHold turn;
};

// ---- Rows

namespace {
// Templates, because the Impl types are private and may only be named by their classes.
template <typename P>
auto& live_rows(const P& p) {
    if (!p) throw Error("rows used after being moved from");
    return *p;
}
template <typename P>
auto& live_tx(const P& p) {
    if (!p) throw Error("transaction used after being moved from");
    if (p->committed) throw Error("transaction used after commit");
    return *p;
}
}  // namespace

Rows::Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

bool Rows::next() { return live_rows(impl_).next(); }
detail::Cursor& Rows::cursor() { return live_rows(impl_); }
int Rows::columns() const { return live_rows(impl_).columns(); }
int64_t Rows::affected() const { return live_rows(impl_).affected(); }

std::string Rows::text(int col) { return live_rows(impl_).text(col).value_or(std::string()); }
std::optional<std::string> Rows::opt_text(int col) { return live_rows(impl_).text(col); }

int64_t Rows::i64(int col) {
    auto v = live_rows(impl_).integer(col);
    if (!v) throw ScanError("column " + std::to_string(col) + " is null");
    return *v;
}

int32_t Rows::i32(int col) {
    int64_t v = i64(col);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw ScanError("column " + std::to_string(col) + " does not fit a 32-bit integer");
    return static_cast<int32_t>(v);
}

double Rows::f64(int col) {
    auto v = live_rows(impl_).real(col);
    if (!v) throw ScanError("column " + std::to_string(col) + " is null");
    return *v;
}

std::optional<int64_t> Rows::opt_i64(int col) { return live_rows(impl_).integer(col); }

// ---- Pool

namespace {
// SQLite keeps statistics of its memory by default, and takes one mutex of the whole process around
// every allocation to do so: every connection's parse, step and free queue on it, so parallel
// readers scale no further than that lock. Nothing here reads the statistics. The driver loads the
// system's library by its soname, so the library loaded here is the one it uses; the setting must
// come before the library starts (the first connection), and it is harmless when it comes late.
void keep_sqlite_memory_unlocked() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return;
        using Config = int (*)(int, ...);
        constexpr int kConfigMemstatus = 9;  // SQLITE_CONFIG_MEMSTATUS
        if (auto config = reinterpret_cast<Config>(dlsym(lib, "sqlite3_config"))) config(kConfigMemstatus, 0);
    });
}
}  // namespace

Pool::Pool(std::string connection_string, Kind kind, PoolOptions opts)
    : impl_(std::make_shared<Impl>(std::move(connection_string), kind, std::move(opts))), dialect_(kind) {
    // Opening the pool connects nothing, so this still comes before the first connection.
    if (kind == Kind::Sqlite) keep_sqlite_memory_unlocked();
}

Pool::~Pool() = default;

namespace {
// SQLite: a write waits for the file for what is left of its limit once it holds the write turn,
// so that writes queued behind one that waits for a file held by another process do not each wait
// the whole limit after it.
void wait_for_file_until(Connection& c, std::chrono::steady_clock::time_point asked) {
    if (c.kind() != Kind::Sqlite) return;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    c.wait_for_file(c.busy_timeout() - waited);
}
}  // namespace

Rows Pool::read(std::string_view sql, const Params& params, bool stream) {
    auto lease = impl_->acquire();
    // A read waits the whole limit, whatever the last write on its connection had left.
    if (dialect_.kind() == Kind::Sqlite) lease->conn().wait_for_file(lease->conn().busy_timeout());
    auto impl = std::make_unique<Rows::Impl>(lease);
    impl->run(sql, params, true, stream);
    impl_->verify_file(*lease);
    return Rows(std::move(impl));
}

Rows Pool::query(std::string_view sql, const Params& params) { return read(sql, params, false); }
Rows Pool::stream(std::string_view sql, const Params& params) { return read(sql, params, true); }

int64_t Pool::exec(std::string_view sql, const Params& params) {
    const auto asked = std::chrono::steady_clock::now();
    auto lease = impl_->acquire();
    detail::GateHold turn(impl_->gate_of(dialect_.kind()));
    wait_for_file_until(lease->conn(), asked);
    Rows::Impl cur(lease);
    cur.run(sql, params, false);
    impl_->verify_file(*lease);
    impl_->wrote();
    return cur.affected();
}

void Pool::bootstrap_sqlite(const std::string& schema_sql, std::function<void(const std::string&)> notice) {
    // Kept first, so that a file refusing the schema's writes is explained.
    impl_->keep_schema(schema_sql, std::move(notice));
    auto lease = impl_->acquire();
    detail::run_sqlite_schema(lease, schema_sql);
    impl_->verify_file(*lease);
}

Tx Pool::begin() {
    const auto asked = std::chrono::steady_clock::now();
    auto impl = std::make_unique<Tx::Impl>();
    impl->lease = impl_->acquire();
    impl->turn = detail::GateHold(impl_->gate_of(dialect_.kind()));
    wait_for_file_until(impl->lease->conn(), asked);
    impl->lease->conn().begin_transaction();
    return Tx(std::move(impl));
}

Writer Pool::writer() {
    const auto asked = std::chrono::steady_clock::now();
    auto impl = std::make_unique<Writer::Impl>();
    impl->lease = impl_->acquire();
    impl->turn = detail::GateHold(impl_->gate_of(dialect_.kind()));
    wait_for_file_until(impl->lease->conn(), asked);
    return Writer(std::move(impl));
}

bool Pool::writers_waiting() const { return dialect_.kind() == Kind::Sqlite && impl_->gate.waited_for(); }

int Pool::open_connections() const { return impl_->open(); }
int Pool::waiting_for_connection() const { return impl_->waiting(); }

std::string Pool::try_connect() {
    try {
        impl_->acquire();  // the lease goes back to the pool at once
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::vector<std::string> installed_drivers() {
    std::vector<std::string> names;
    detail::Handle env;
    if (!SQL_SUCCEEDED(env.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE))) return names;
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_OV_ODBC3)),
                  0);
    SQLCHAR name[256], attrs[1024];
    SQLSMALLINT name_len = 0, attrs_len = 0;
    SQLUSMALLINT dir = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env.get(), dir, name, sizeof name, &name_len, attrs, sizeof attrs, &attrs_len))) {
        names.emplace_back(reinterpret_cast<const char*>(name));
        dir = SQL_FETCH_NEXT;
    }
    return names;
}
int Pool::idle_connections() const { return impl_->idle(); }
int64_t Pool::prepares() const { return impl_->prepares(); }

// ---- Tx

Tx::Tx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tx::Tx(Tx&&) noexcept = default;

Tx::~Tx() {
    if (impl_ && !impl_->committed) impl_->lease->conn().rollback_transaction();
}

bool Tx::failed() const { return impl_ && impl_->lease->conn().failed_in_transaction(); }

Rows Tx::query(std::string_view sql, const Params& params) {
    auto impl = std::make_unique<Rows::Impl>(live_tx(impl_).lease);
    impl->run(sql, params, true);
    return Rows(std::move(impl));
}

int64_t Tx::exec(std::string_view sql, const Params& params) {
    Rows::Impl cur(live_tx(impl_).lease);
    cur.run(sql, params, false);
    return cur.affected();
}

void Tx::commit() {
    Impl& t = live_tx(impl_);
    t.lease->conn().commit_transaction();
    t.committed = true;
    t.turn.release();
    t.lease->pool().verify_file(*t.lease);
    t.lease->pool().wrote();
}

// ---- Writer

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer::~Writer() = default;

Rows Writer::query(std::string_view sql, const Params& params) {
    auto impl = std::make_unique<Rows::Impl>(live_rows(impl_).lease);
    impl->run(sql, params, true);
    impl_->lease->pool().verify_file(*impl_->lease);
    return Rows(std::move(impl));
}

int64_t Writer::exec(std::string_view sql, const Params& params) {
    Rows::Impl cur(live_rows(impl_).lease);
    cur.run(sql, params, false);
    impl_->lease->pool().verify_file(*impl_->lease);
    impl_->lease->pool().wrote();
    return cur.affected();
}

}  // namespace tark::db
