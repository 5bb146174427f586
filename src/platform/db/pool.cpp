// The connection pool, and the Rows and Tx handles that hold its connections.
#include <algorithm>
#include <limits>
#include <string>

#include "platform/db/odbc_detail.h"

namespace tark::db {

namespace detail {

Lease::Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::~Lease() {
    if (pool_ && conn_) pool_->release(std::move(conn_), owner_);
}

PoolCore::PoolCore(std::string connection_string, Kind kind, PoolOptions opts)
    : connection_string_(std::move(connection_string)), kind_(kind), opts_(opts) {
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
}

PoolCore::~PoolCore() { idle_.clear(); }

std::shared_ptr<Lease> PoolCore::acquire() {
    std::unique_lock lk(mu_);
    const auto self = std::this_thread::get_id();
    const bool nested = held_.count(self) > 0;
    if (!nested) cv_.wait(lk, [&] { return !idle_.empty() || open_ < opts_.max_open; });
    ++held_[self];
    if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        lk.unlock();
        return std::make_shared<Lease>(shared_from_this(), std::move(c));
    }
    // The slot is taken before connecting so that a slow connect cannot overshoot max_open.
    ++open_;
    lk.unlock();
    try {
        auto c = std::make_unique<Connection>(env_.get(), kind_);
        c->connect(connection_string_, opts_);
        return std::make_shared<Lease>(shared_from_this(), std::move(c));
    } catch (...) {
        lk.lock();
        --open_;
        if (--held_[self] == 0) held_.erase(self);
        lk.unlock();
        cv_.notify_one();
        throw;
    }
}

void PoolCore::release(std::unique_ptr<Connection> c, std::thread::id owner) noexcept {
    {
        std::lock_guard lk(mu_);
        if (auto it = held_.find(owner); it != held_.end() && --it->second == 0) held_.erase(it);
        if (!c->broken() && static_cast<int>(idle_.size()) < opts_.max_idle) {
            idle_.push_back(std::move(c));
        }
    }
    if (c) {
        // Closed before the slot is freed, so open() never undercounts live connections.
        c.reset();
        std::lock_guard lk(mu_);
        --open_;
    }
    cv_.notify_one();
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
};

struct Tx::Impl {
    std::shared_ptr<detail::Lease> lease;
    bool committed = false;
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

Pool::Pool(std::string connection_string, Kind kind, PoolOptions opts)
    : impl_(std::make_shared<Impl>(std::move(connection_string), kind, opts)), dialect_(kind) {}

Pool::~Pool() = default;

Rows Pool::query(std::string_view sql, const Params& params) {
    auto impl = std::make_unique<Rows::Impl>(impl_->acquire());
    impl->run(sql, params, true);
    return Rows(std::move(impl));
}

int64_t Pool::exec(std::string_view sql, const Params& params) {
    Rows::Impl cur(impl_->acquire());
    cur.run(sql, params, false);
    return cur.affected();
}

Tx Pool::begin() {
    auto lease = impl_->acquire();
    Connection& c = lease->conn();
    if (!c.set_autocommit(false)) {
        c.mark_broken();  // its transaction mode is unknown now
        c.fail(SQL_HANDLE_DBC, c.dbc(), "SQLSetConnectAttr(AUTOCOMMIT)");
    }
    auto impl = std::make_unique<Tx::Impl>();
    impl->lease = std::move(lease);
    return Tx(std::move(impl));
}

int Pool::open_connections() const { return impl_->open(); }
int Pool::idle_connections() const { return impl_->idle(); }

// ---- Tx

Tx::Tx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tx::Tx(Tx&&) noexcept = default;

Tx::~Tx() {
    if (!impl_) return;
    Connection& c = impl_->lease->conn();
    // Rollback comes first: switching autocommit back on would commit the open work.
    if (!impl_->committed && !c.end_transaction(false)) c.mark_broken();
    if (!c.set_autocommit(true)) c.mark_broken();
}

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
    Connection& c = t.lease->conn();
    if (!c.end_transaction(true)) c.fail(SQL_HANDLE_DBC, c.dbc(), "SQLEndTran(COMMIT)");
    t.committed = true;
}

}  // namespace tark::db
