// The HTTP/1.1 transport: listeners, keep-alive connections, the body limit and the worker pool.
// It knows routes only through Router::resolve(); everything a handler sees is our own Request.
//
// A connection has at most one operation in flight (a read, a handler on a worker, or a write),
// so it needs no strand: the worker hands the reply back with a plain post. Idle connections are
// closed by a sweep that compares their deadlines with the server's clock, at most once a second,
// rather than by a timer per request, which keeps the per-request path free of timer-queue work.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/fault_log.h"
#include "platform/http/http.h"
#include "platform/http/internal.h"
#include "platform/log.h"
#include "platform/thread_policy.h"

namespace tark::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr uint32_t kHeaderLimit = 64 * 1024;
// After a refusal the rest of the request is read and dropped before the connection closes (a
// lingering close, as nginx and Apache have it): closing with bytes unread resets the connection,
// and a client or a proxy still sending its body would then lose the answer with it (nginx
// answers 502 in its place). It ends when the client closes, sends nothing for kLingerIdleMs, has
// been at it for kLingerMs, or has sent kLingerBytes: twice the bulk limit, so that whatever a
// proxy set up for that limit passes on is read.
constexpr int64_t kLingerIdleMs = 5000;
constexpr int64_t kLingerMs = 30000;
constexpr uint64_t kLingerBytes = 2 * limits::kBulkBody;
constexpr size_t kChunk = 128 * 1024;
// What a body of unknown length takes first, and what a declared one takes before its bytes come.
constexpr uint64_t kFirstPiece = 64 * 1024;

// The Date header changes once a second; each I/O thread keeps its own copy.
std::string_view date_now() {
    thread_local std::time_t cached = 0;
    thread_local std::string text;
    std::time_t t = std::time(nullptr);
    if (t != cached) {
        cached = t;
        text = detail::http_date(t);
    }
    return text;
}

bool token_char(char c) {
    return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Header text from handlers must not be able to start a header or a response of its own.
void append_header(std::string& out, std::string_view name, std::string_view value) {
    for (char c : name)
        if (!token_char(c)) return;
    if (name.empty()) return;
    out += name;
    out += ": ";
    size_t start = out.size();
    out += value;
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
    out += "\r\n";
}

// The decoded path of a request target, always starting with "/".
void request_path(std::string_view target, std::string& out) {
    std::string_view raw = target.substr(0, target.find('?'));
    // Absolute-form targets ("http://host/path") name the path after the authority.
    if (size_t scheme = raw.find("://"); scheme != std::string_view::npos && !raw.empty() && raw.front() != '/') {
        size_t slash = raw.find('/', scheme + 3);
        raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
    }
    detail::percent_decode_into(raw, out);
    if (out.empty() || out.front() != '/') out.insert(0, 1, '/');
}

bool status_has_body(int s) { return !(s / 100 == 1 || s == 204 || s == 304); }

bool transient_accept_error(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system || ec == boost::system::errc::too_many_files_open;
}

struct Refusal {
    int status = 0;  // 0: none
    const char* why = "";
};

// No refusal when the request's body can be framed only one way, else the status that refuses
// it and why. A proxy in front of this server may read Transfer-Encoding or Content-Length
// differently than we would, and the rest of the body would then be taken for a request of its
// own (RFC 9112 6.1, 6.3): so a coding list must be exactly "chunked", and a length one plain
// number.
template <class Fields>
Refusal framing_refusal(const Fields& fields) {
    size_t lengths = 0, codings = 0;
    bool length_digits = true, coded = false, last_chunked = false;
    for (const auto& f : fields) {
        if (f.name() == bhttp::field::content_length) {
            ++lengths;
            std::string_view v = f.value();
            length_digits = length_digits && !v.empty() &&
                            std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
        } else if (f.name() == bhttp::field::transfer_encoding) {
            coded = true;
            for (auto coding : bhttp::token_list{f.value()}) {
                ++codings;
                last_chunked = beast::iequals(coding, "chunked");
            }
        }
    }
    if (lengths > 1 || !length_digits) return {400, "its Content-Length is not one plain number"};
    if (!coded) return {};
    if (lengths) return {400, "it has both a Content-Length and a Transfer-Encoding"};
    if (!last_chunked) return {400, "its Transfer-Encoding does not end in chunked"};
    if (codings == 1) return {};
    return {501, "its body is coded other than chunked"};  // a coding under "chunked" that we would not undo
}

// An outside text (a path, an exception's text) as one bounded line of the log shows it.
std::string shown_line(std::string_view text) {
    std::string out;
    append_line_text(out, shown_text(text));
    return out;
}

boost::system::error_code budget_exhausted() {
    return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
}

void text_error(Response& res, int status, const char* body) {
    res.status = status;
    res.headers.clear();
    res.file.reset();
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.body = body;
}

}  // namespace

class Connection;
struct Listener;

// One request's part of the server's budget for bodies held in memory.
class BodyShare {
public:
    BodyShare(std::atomic<uint64_t>& pool, uint64_t budget) : pool_(pool), budget_(budget) {}
    ~BodyShare() { give_back(); }
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;

    // Holds `total` bytes in all; false, holding what it held, when that would pass the budget.
    bool grow_to(uint64_t total) {
        if (total <= held_) return true;
        const uint64_t more = total - held_;
        if (pool_.fetch_add(more, std::memory_order_relaxed) + more > budget_) {
            pool_.fetch_sub(more, std::memory_order_relaxed);
            return false;
        }
        held_ = total;
        return true;
    }
    void give_back() {
        pool_.fetch_sub(held_, std::memory_order_relaxed);
        held_ = 0;
    }

private:
    std::atomic<uint64_t>& pool_;
    const uint64_t budget_;
    uint64_t held_ = 0;
};

// A request body that takes memory, and its share of the budget, as its bytes arrive rather than
// as the client declares them: a declaration costs at most kFirstPiece until its bytes come.
struct SharedBudgetBody {
    struct value_type {
        std::string text;
        BodyShare* share = nullptr;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& b) : b_(b) {}

        void init(const boost::optional<uint64_t>& length, error_code& ec) {
            length_ = length;
            ec = {};
        }

        template <class ConstBufferSequence>
        size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            const size_t n = asio::buffer_size(buffers);
            std::string& text = b_.text;
            if (text.size() + n > text.capacity() && !grow(text.size() + n)) {
                ec = budget_exhausted();
                return 0;
            }
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
                text.append(static_cast<const char*>(it->data()), it->size());
            ec = {};
            return n;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        // Doubling keeps the copies few; a declared length is never passed. A fresh string gets
        // exactly the capacity asked for (reserve() on a full one may round it up to double), so
        // the budget is charged with what is really held.
        bool grow(uint64_t need) {
            uint64_t want = std::max({need, 2 * uint64_t(b_.text.capacity()), kFirstPiece});
            if (length_) want = std::max(need, std::min(want, *length_));
            if (!b_.share->grow_to(want)) return false;
            std::string bigger;
            bigger.reserve(size_t(want));
            bigger.append(b_.text);
            b_.text.swap(bigger);
            return true;
        }

        value_type& b_;
        boost::optional<uint64_t> length_;
    };
};

class WorkerPool;
// The pool whose turn the calling worker holds, if it holds one, and the pool it belongs to.
thread_local WorkerPool* tl_turn = nullptr;
thread_local WorkerPool* tl_pool = nullptr;

// One lane of workers: its threads, its queue, and at most so many of them running handlers at
// once (their turns). Idle workers wait in a stack, and a request wakes the one that went idle
// last: the workers that run are the same few, with their caches and their allocator's memory
// warm, however many threads the lane holds, and the others (there to stand in for workers
// waiting outside, see leave_worker_turn) take no memory of their own until they are needed.
//
// The interactive lane counts the requests and the workers waiting for one of its turns as
// interactive work waiting (interactive_waits); the bulk lane starts a request only once such work
// has been served, or after kBulkStartGiveWay, and its handlers give way to it again between their
// transactions (db::run_steps).
class WorkerPool {
public:
    // How long a bulk request that could start waits at most for waiting interactive work.
    static constexpr std::chrono::milliseconds kBulkStartGiveWay{100};

    WorkerPool(const char* name, Lane lane, size_t threads, size_t active, size_t queue)
        : cap_(queue), active_limit_(active == 0 ? std::max<size_t>(threads, 1) : active), lane_(lane) {
        const size_t n = std::max<size_t>(threads, 1);
        waiters_.reserve(n);
        idle_.reserve(n);
        for (size_t i = 0; i < n; ++i) waiters_.push_back(std::make_unique<Waiter>());
        for (size_t i = 0; i < n; ++i)
            threads_.emplace_back([this, name, lane, w = waiters_[i].get()] {
                pthread_setname_np(pthread_self(), name);
                set_lane(lane);
                if (lane == Lane::Interactive) ask_short_slice(Slice::Short);
                tl_pool = this;
                run(*w);
            });
    }
    ~WorkerPool() { shutdown(); }

    bool try_push(std::shared_ptr<Connection> c) {
        Waiter* w = nullptr;
        {
            std::lock_guard lk(mu_);
            if (stop_ || closed_ || q_.size() >= cap_) return false;
            q_.push_back(std::move(c));
            // With every turn taken, a worker that finishes takes this request itself.
            if (turn_free()) w = pop_idle();
            publish();
        }
        if (w) w->cv.notify_one();
        return true;
    }

    void leave_turn() {
        Waiter* w = nullptr;
        {
            std::lock_guard lk(mu_);
            w = release_turn();
            publish();
        }
        tl_turn = nullptr;
        if (w) w->cv.notify_one();
    }

    // Waits for a turn, ahead of the requests that have not started yet.
    void take_turn() {
        std::unique_lock lk(mu_);
        ++resuming_;
        publish();
        resume_cv_.wait(lk, [&] { return active_ < active_limit_ || stop_; });
        --resuming_;
        ++active_;
        publish();
        tl_turn = this;
    }

    // Takes no more requests and hands back those still waiting for a worker.
    std::deque<std::shared_ptr<Connection>> close() {
        std::lock_guard lk(mu_);
        closed_ = true;
        auto waiting = std::exchange(q_, {});
        publish();
        return waiting;
    }

    // Waits for the handlers that are running; requests still waiting are dropped.
    void shutdown() {
        {
            std::lock_guard lk(mu_);
            if (stop_ && threads_.empty()) return;
            stop_ = true;
        }
        resume_cv_.notify_all();
        for (auto& w : waiters_) w->cv.notify_one();
        for (auto& t : threads_) t.join();
        threads_.clear();
        std::deque<std::shared_ptr<Connection>> dropped;
        {
            std::lock_guard lk(mu_);
            dropped.swap(q_);
            publish();
        }
    }

private:
    struct Waiter {
        std::condition_variable cv;
        bool woken = false;
    };

    void run(Waiter& me);
    // Under mu_: whether a request that has not started may take a turn now. A worker waiting
    // to take its turn back comes first.
    bool turn_free() const { return active_ + resuming_ < active_limit_; }
    // Under mu_: gives a turn back; answers the idle worker to wake for a waiting request, if any.
    Waiter* release_turn() {
        --active_;
        if (resuming_) {
            resume_cv_.notify_all();
            return nullptr;
        }
        return q_.empty() ? nullptr : pop_idle();
    }
    // Under mu_: tells how much interactive work waits for a turn of this lane, when it is the
    // interactive one: the requests and the workers taking their turns back that no free turn
    // takes now.
    void publish() {
        if (lane_ != Lane::Interactive) return;
        const size_t free_turns = active_limit_ > active_ ? active_limit_ - active_ : 0;
        const size_t want = q_.size() + resuming_;
        const int64_t now = want > free_turns ? static_cast<int64_t>(want - free_turns) : 0;
        if (now == published_) return;
        interactive_waits(now - published_);
        published_ = now;
    }
    // Under mu_: the worker that went idle last, taken off the stack, or none.
    Waiter* pop_idle() {
        if (idle_.empty()) return nullptr;
        Waiter* w = idle_.back();
        idle_.pop_back();
        w->woken = true;
        return w;
    }

    const size_t cap_;
    const size_t active_limit_;
    const Lane lane_;
    int64_t published_ = 0;  // what publish() last told
    std::mutex mu_;
    std::condition_variable resume_cv_;
    std::deque<std::shared_ptr<Connection>> q_;
    size_t active_ = 0;    // workers holding a turn
    size_t resuming_ = 0;  // workers waiting to take theirs back
    bool closed_ = false;  // stopping: no more requests
    bool stop_ = false;
    std::vector<std::unique_ptr<Waiter>> waiters_;  // one a thread, for the pool's life
    std::vector<Waiter*> idle_;                     // the last to go idle on top
    std::vector<std::thread> threads_;
};

struct ServerState {
    // One context per I/O thread: the thread that sees a socket ready runs its handler itself,
    // with no hand-over to another thread, so a request costs one wake-up even when the
    // processors are busy. Connections are dealt to the contexts in turn.
    ServerState(const Router& r, ServerOptions o, const Clock& clk)
        : router(r),
          opts(o),
          clock(clk),
          faults(o.log),
          pool("tark-worker", Lane::Interactive, o.worker_threads, o.worker_active, o.worker_queue),
          bulk("tark-bulk", Lane::Bulk, o.bulk_threads, o.bulk_active, o.worker_queue) {
        size_t n = std::max<size_t>(opts.io_threads, 1);
        ctxs.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            auto& c = ctxs.emplace_back(std::make_unique<IoCtx>());
            c->ioc.emplace(1);
            c->work.emplace(asio::make_work_guard(*c->ioc));
        }
        sweep.emplace(*ctxs[0]->ioc);
        sweep_later();
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([this, i] {
                pthread_setname_np(pthread_self(), "tark-io");
                ask_short_slice();
                run(*ctxs[i]->ioc);
            });
    }

    void run(asio::io_context& ioc) {
        // A handler that throws past its own guard must not take an I/O thread with it.
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                fault(detail::Fault::ServerThread,
                      [&] { return "http: an I/O thread caught an exception and goes on: " + shown_line(e.what()); });
            } catch (...) {
                fault(detail::Fault::ServerThread, [] {
                    return std::string("http: an I/O thread caught an exception (not a std::exception) and goes on");
                });
            }
        }
    }

    // Tells the log of a request the server answered or dropped for itself (ServerOptions::log).
    template <class Make>
    void fault(detail::Fault kind, Make&& make) {
        faults.write(kind, now_ms(), std::forward<Make>(make));
    }

    // The clock's monotonic reading in milliseconds: what the connections' deadlines are kept in.
    int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady().time_since_epoch()).count();
    }

    asio::io_context& next_context() {
        return *ctxs[next_ctx.fetch_add(1, std::memory_order_relaxed) % ctxs.size()]->ioc;
    }

    // Often enough that the shortest deadline is kept to within a quarter of itself.
    std::chrono::milliseconds sweep_period() const {
        auto shortest = std::min({opts.idle_timeout, opts.header_timeout, opts.body_timeout, opts.send_timeout});
        return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    }
    void sweep_later() {
        sweep->expires_after(sweep_period());
        sweep->async_wait([this](const error_code& ec) {
            if (ec) return;
            sweep_idle();
            sweep_later();
        });
    }
    void sweep_idle();

    // False once the server is stopping: the connection is then closed at once.
    bool add(Connection* c) {
        std::lock_guard lk(conn_mu);
        conns.insert(c);
        return !accept_closed;
    }
    void remove(Connection* c) {
        std::vector<std::shared_ptr<Listener>> resume;
        {
            std::lock_guard lk(conn_mu);
            if (conns.erase(c) && !paused.empty() && under_cap()) resume.swap(paused);
            if (accept_closed && conns.empty()) drained.notify_all();
        }
        for (auto& l : resume) resume_accepting(l);
    }
    // Whether `l` may accept another connection now; if not, it waits in `paused` until one closes.
    bool may_accept(const std::shared_ptr<Listener>& l) {
        std::lock_guard lk(conn_mu);
        if (under_cap() || accept_closed) return true;
        paused.push_back(l);
        return false;
    }
    bool is_stopping() {
        std::lock_guard lk(mu);
        return stopped;
    }
    bool under_cap() const { return opts.max_connections == 0 || conns.size() < opts.max_connections; }
    static void resume_accepting(const std::shared_ptr<Listener>& l);

    // The listeners close and the idle connections with them; the requests waiting for a worker
    // are answered 503, and those running finish and send their replies before their connections
    // close. Then the threads end.
    void stop() {
        std::vector<std::shared_ptr<Listener>> open_listeners;
        {
            std::lock_guard lk(mu);
            if (stopped) return;
            stopped = true;
            open_listeners = listeners;
        }
        std::vector<std::shared_ptr<Connection>> open;
        {
            // Connections closed from here on must not wake a listener whose context goes away,
            // and one accepted from here on is closed at once (add()).
            std::lock_guard lk(conn_mu);
            accept_closed = true;
            paused.clear();
            open.reserve(conns.size());
            for (Connection* c : conns)
                if (auto sp = weak_of(c).lock()) open.push_back(std::move(sp));
        }
        for (auto& l : open_listeners) close_listener(l);
        open_listeners.clear();  // a listener must go before its context
        for (WorkerPool* lane : {&pool, &bulk})
            for (auto& c : lane->close()) refuse_waiting(c);
        for (auto& c : open) drain(c);
        open.clear();
        {
            std::unique_lock lk(conn_mu);
            drained.wait(lk, [&] { return conns.empty(); });
        }
        for (auto& c : ctxs) {
            c->work.reset();
            c->ioc->stop();
        }
        for (auto& t : threads) t.join();
        threads.clear();
        pool.shutdown();
        bulk.shutdown();
        listeners.clear();
        sweep.reset();
        // Destroying a context destroys the handlers that were still waiting, and with them
        // the connections they kept alive.
        for (auto& c : ctxs) c->ioc.reset();
    }
    // Defined below, where Connection and Listener are.
    static std::weak_ptr<Connection> weak_of(Connection* c);
    static void close_listener(const std::shared_ptr<Listener>& l);
    static void refuse_waiting(const std::shared_ptr<Connection>& c);
    static void drain(const std::shared_ptr<Connection>& c);

    const Router& router;
    const ServerOptions opts;
    const Clock& clock;
    detail::FaultLog faults;
    // Declared before the context: connections deregister here while the context is destroyed.
    std::mutex conn_mu;
    std::unordered_set<Connection*> conns;
    std::vector<std::shared_ptr<Listener>> paused;  // at the connection cap
    bool accept_closed = false;                     // stopping
    std::condition_variable drained;                // the last connection closed while stopping

    struct IoCtx {
        std::optional<asio::io_context> ioc;
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    };
    std::vector<std::unique_ptr<IoCtx>> ctxs;
    std::atomic<size_t> next_ctx{0};
    std::atomic<uint64_t> body_bytes{0};  // request bodies held in memory (ServerOptions::body_budget)
    std::optional<asio::steady_timer> sweep;
    std::vector<std::thread> threads;
    WorkerPool pool;  // the interactive lane
    WorkerPool bulk;  // requests that may run long or wait on a queue

    std::mutex mu;
    bool stopped = false;
    std::vector<std::shared_ptr<Listener>> listeners;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServerState& srv, tcp::socket sock)
        : srv_(srv), sock_(std::move(sock)), fd_(sock_.native_handle()), share_(srv.body_bytes, srv.opts.body_budget) {}
    ~Connection() {
        srv_.remove(this);
        close_file();
    }

    // Registers the connection with the server, which from then on may reach it from another thread
    // (stopping takes it by weak_from_this()): only once the shared pointer that owns it exists,
    // since make_shared sets that weak pointer after the constructor has run.
    void start() {
        if (!srv_.add(this)) {
            draining_ = true;
            return close();
        }
        read_header(srv_.opts.header_timeout);
    }

    // Stopping, on the connection's I/O thread: a connection between requests closes now, one
    // with a request in hand once its reply is sent.
    void drain() {
        draining_ = true;
        if (lingering_) return close();  // its answer has been sent
        if (busy_)
            keep_alive_ = false;
        else
            close();
    }

    // Stopping: a request that was still waiting for a worker is answered 503 (it never ran).
    void refuse_waiting() {
        route_.reset();
        done_with_body();
        keep_alive_ = false;
        text_error(res_, 503, "503 Service Unavailable");
        write_reply();
    }

    // Called by the sweep under the registry lock, so the descriptor cannot have been reused.
    // A deadline is published with release after the phase it times (writing_), so the acquire
    // here sees the phase of the deadline it read. The deadline is taken only if it is still the
    // one that passed: one the I/O thread has set since belongs to the next phase and is left.
    void shutdown_if_expired(int64_t now) {
        int64_t d = deadline_.load(std::memory_order_acquire);
        if (d != 0 && d < now && deadline_.compare_exchange_strong(d, 0, std::memory_order_acquire)) {
            expired_.store(true, std::memory_order_relaxed);
            if (writing_.load(std::memory_order_relaxed)) {
                // What the client did not take would otherwise stay queued in the kernel long
                // after the descriptor is gone.
                struct linger lg {
                    1, 0
                };
                ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            }
            ::shutdown(fd_, SHUT_RDWR);
        }
    }

    tcp::socket::executor_type executor() { return sock_.get_executor(); }

    // On a worker thread.
    void work() {
        run_handler();
        auto self = shared_from_this();
        asio::post(sock_.get_executor(), [self] { self->write_reply(); });
    }

private:
    void set_deadline(std::chrono::milliseconds in) {
        deadline_.store(srv_.now_ms() + in.count(), std::memory_order_release);
    }
    void clear_deadline() { deadline_.store(0, std::memory_order_relaxed); }

    // A kept-alive connection waits for its next request with the idle time; the header has its
    // own time from its first byte on.
    void next_request() {
        busy_ = false;
        if (draining_) return close();
        if (buf_.size() != 0) return read_header(srv_.opts.header_timeout);
        set_deadline(srv_.opts.idle_timeout);
        sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (ec) return self->close();
            self->read_header(self->srv_.opts.header_timeout);
        });
    }

    void read_header(std::chrono::milliseconds timeout) {
        req_.path.clear();
        in_body_ = false;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // checked by hand once the header is in
        parser_->get().body().share = &share_;
        set_deadline(timeout);
        bhttp::async_read_header(sock_, buf_, *parser_,
                                 [self = shared_from_this()](const error_code& ec, size_t) { self->on_header(ec); });
    }

    void on_header(const error_code& ec) {
        clear_deadline();
        if (ec) return on_read_error(ec);
        auto& msg = parser_->get();
        // Decoded once, here: the route's own body limit is looked up before a byte of the body
        // is read.
        request_path(msg.target(), req_.path);
        if (Refusal r = framing_refusal(msg.base()); r.status) {
            tell(detail::Fault::BadRequest, r.status, r.why);
            return r.status == 501 ? reject(501, "501 Not Implemented") : reject(400, "400 Bad Request");
        }
        keep_alive_ = parser_->keep_alive();
        if (parser_->is_done()) return on_request();
        uint64_t limit = srv_.opts.body_limit;
        if (auto route = srv_.router.match(req_.path); route && route->body_limit) limit = route->body_limit;
        body_limit_ = limit;
        auto cl = parser_->content_length();
        if (cl && *cl > limit) {
            tell(detail::Fault::TooLarge, 413, fmt::format("a body of {} bytes, over its limit of {}", *cl, limit));
            return reject(413, "413 Request Entity Too Large");
        }
        if (cl) {
            // A small body is held whole at once; of a large one only its first piece until more
            // of it has come.
            const uint64_t first = std::min(*cl, kFirstPiece);
            if (!share_.grow_to(first)) {
                tell_over_budget();
                return reject(503, "503 Service Unavailable");
            }
            msg.body().text.reserve(size_t(first));
        }
        in_body_ = true;
        parser_->body_limit(limit);
        body_start_ = srv_.now_ms();
        if (beast::iequals(msg[bhttp::field::expect], "100-continue")) {
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            send(asio::buffer(cont.data(), cont.size()), [self = shared_from_this()](const error_code& sent, size_t) {
                if (sent) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    // Reads the body piece by piece. A client that stops sending is let go after body_timeout;
    // one that goes on sending, but slower than body_min_rate once its first body_timeout is
    // over, is let go too.
    void read_body() {
        const auto& o = srv_.opts;
        int64_t d = srv_.now_ms() + o.body_timeout.count();
        if (o.body_min_rate) {
            const uint64_t got = parser_->get().body().text.size();
            d = std::min(d, body_start_ + o.body_timeout.count() +
                                int64_t(got / o.body_min_rate * 1000 + got % o.body_min_rate * 1000 / o.body_min_rate));
        }
        deadline_.store(d, std::memory_order_release);
        bhttp::async_read_some(sock_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, size_t) {
            self->clear_deadline();
            if (ec) return self->on_read_error(ec);
            if (!self->parser_->is_done()) return self->read_body();
            self->on_request();
        });
    }

    // Writes `buffers` whole; each piece the client takes gives it another send_timeout.
    template <class Buffers, class Then>
    void send(const Buffers& buffers, Then then) {
        writing_.store(true, std::memory_order_relaxed);
        asio::async_write(
            sock_, buffers,
            [this](const error_code& ec, size_t n) {
                set_deadline(srv_.opts.send_timeout);
                return asio::transfer_all()(ec, n);
            },
            [this, then = std::move(then)](const error_code& ec, size_t n) mutable {
                writing_.store(false, std::memory_order_relaxed);
                clear_deadline();
                then(ec, n);
            });
    }

    void on_read_error(const error_code& ec) {
        // A header refused part way has its path once its first line was read.
        if (req_.path.empty() && parser_ && !parser_->get().target().empty())
            request_path(parser_->get().target(), req_.path);
        if (ec == budget_exhausted()) {
            tell_over_budget();
            return reject(503, "503 Service Unavailable");
        }
        if (ec == bhttp::error::body_limit) {
            tell(detail::Fault::TooLarge, 413, fmt::format("a body of more than its limit of {} bytes", body_limit_));
            return reject(413, "413 Request Entity Too Large");
        }
        if (ec == bhttp::error::header_limit) {
            tell(detail::Fault::BadRequest, 431, fmt::format("a header of more than {} bytes", kHeaderLimit));
            return reject(431, "431 Request Header Fields Too Large");
        }
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
            tell(detail::Fault::BadRequest, 400, ec.message());
            return reject(400, "400 Bad Request");
        }
        tell_lost(ec);
        close();
    }

    // The path of the request in hand as the log shows it: never its query, which may name a
    // session.
    std::string shown_target() const { return req_.path.empty() ? std::string("a request") : shown_line(req_.path); }

    // Tells the log that the server itself answers the request in hand with `status`, and why.
    void tell(detail::Fault kind, int status, std::string_view why) {
        srv_.fault(kind, [&] { return fmt::format("http: {} for {}: {}", status, shown_target(), why); });
    }

    void tell_over_budget() {
        tell(detail::Fault::BodyBudget, 503,
             fmt::format("the request bodies held in memory would pass their budget of {} bytes",
                         srv_.opts.body_budget));
    }

    // A request cut off by its connection. Not told when the connection ends between requests (a
    // client closing a kept-alive connection, or never using one it opened ahead) or because the
    // server is stopping.
    void tell_lost(const error_code& ec) {
        if (draining_ || ec == asio::error::operation_aborted) return;
        const bool timed_out = expired_.load(std::memory_order_relaxed);
        std::string where;
        if (in_body_ && parser_) {
            const uint64_t got = parser_->get().body().text.size();
            if (auto cl = parser_->content_length())
                where = fmt::format("after {} of {} body bytes", got, *cl);
            else
                where = fmt::format("after {} body bytes", got);
        } else {
            if (buf_.size() == 0 && !(parser_ && parser_->got_some())) return;
            where = "in its header";
        }
        srv_.fault(detail::Fault::RequestLost, [&] {
            if (timed_out) return fmt::format("http: no reply to {}: it timed out {}", shown_target(), where);
            return fmt::format("http: no reply to {}: the connection ended {} ({})", shown_target(), where,
                               ec.message());
        });
    }

    // A reply that did not reach the client whole.
    void tell_unsent(std::string_view why) {
        if (draining_) return;
        srv_.fault(detail::Fault::ReplyLost, [&] {
            return fmt::format("http: the reply {} to {} was not sent whole: {}", res_.status, shown_target(), why);
        });
    }

    // An answer that ends the connection; the rest of the request is not taken in (once the
    // answer is sent it is read and dropped, see linger()).
    void reject(int status, const char* body) {
        busy_ = true;
        parser_.reset();
        done_with_body();
        keep_alive_ = false;
        linger_ = true;
        head_only_ = false;
        version_ = 11;
        reset_response();
        text_error(res_, status, body);
        write_reply();
    }

    void reset_response() {
        res_.status = 200;
        res_.headers.clear();
        res_.body.clear();
        res_.file.reset();
        res_.file_offset = 0;
        res_.file_length.reset();
        res_.file_no_follow = false;
    }

    void fill_request() {
        auto& msg = parser_->get();
        req_.method.assign(msg.method_string());
        std::string_view target = msg.target();
        req_.target.assign(target);
        size_t q = target.find('?');
        if (q == std::string_view::npos)
            req_.query.clear();
        else
            req_.query.assign(target.substr(q + 1));

        size_t n = 0;
        for (const auto& f : msg) {
            if (n < req_.headers.size()) {
                req_.headers[n].first.assign(f.name_string());
                req_.headers[n].second.assign(f.value());
            } else {
                req_.headers.emplace_back(f.name_string(), f.value());
            }
            ++n;
        }
        req_.headers.resize(n);
        req_.body = std::move(msg.body().text);
        version_ = msg.version();
        head_only_ = msg.method() == bhttp::verb::head;
    }

    void on_request() {
        busy_ = true;
        fill_request();
        parser_.reset();
        reset_response();
        route_ = srv_.router.resolve(req_, res_);
        if (!route_) {
            done_with_body();
            return write_reply();
        }
        if (route_->exec == Exec::Inline) {
            run_handler();
            return write_reply();
        }
        const bool bulk =
            route_->exec == Exec::Bulk || (route_->exec == Exec::BulkIfLarge && req_.body.size() > srv_.opts.bulk_body);
        if (!(bulk ? srv_.bulk : srv_.pool).try_push(shared_from_this())) {
            tell(detail::Fault::LaneFull, 503,
                 srv_.is_stopping() ? std::string("the server is stopping")
                                    : fmt::format("the {} lane's queue is full ({} waiting)",
                                                  bulk ? "bulk" : "interactive", srv_.opts.worker_queue));
            route_.reset();
            done_with_body();
            text_error(res_, 503, "503 Service Unavailable");
            write_reply();
        }
    }

    void run_handler() {
        try {
            route_->handler(req_, res_);
        } catch (const std::exception& e) {
            handler_failed(shown_line(e.what()));
        } catch (...) {
            handler_failed("an exception that is not a std::exception");
        }
        route_.reset();
        done_with_body();
    }

    void handler_failed(std::string_view what) {
        reset_response();
        res_.status = 500;
        tell(detail::Fault::HandlerFailed, 500, fmt::format("the handler failed: {}", what));
    }

    // The body's share of the budget goes back before the reply is written: a client may send
    // its next request the moment it has read the reply, and must find the share free by then.
    void done_with_body() {
        const size_t body_bytes = req_.body.size();
        std::string().swap(req_.body);
        share_.give_back();
        trim_after_body(body_bytes);
    }

    void write_reply() {
        const int status = res_.status;
        head_.clear();
        head_ += "HTTP/1.1 ";
        head_ += std::to_string(status);
        head_ += ' ';
        std::string_view reason = bhttp::obsolete_reason(bhttp::int_to_status(unsigned(status)));
        head_ += reason.empty() || reason.front() == '<' ? std::string_view("Status") : reason;
        head_ += "\r\n";
        bool have_date = false;
        for (const auto& [name, value] : res_.headers) {
            if (detail::iequals(name, "Content-Length") || detail::iequals(name, "Transfer-Encoding")) continue;
            if (detail::iequals(name, "Connection")) {
                if (beast::iequals(value, "close")) keep_alive_ = false;
                continue;
            }
            if (!have_date && detail::iequals(name, "Date")) have_date = true;
            append_header(head_, name, value);
        }
        if (!have_date) {
            head_ += "Date: ";
            head_ += date_now();
            head_ += "\r\n";
        }

        uint64_t length = res_.body.size();
        if (res_.file) {
            length = open_file();
            res_.body.clear();
        }
        if (status_has_body(status)) {
            head_ += "Content-Length: ";
            head_ += std::to_string(length);
            head_ += "\r\n";
        } else {
            length = 0;
        }
        if (!keep_alive_)
            head_ += "Connection: close\r\n";
        else if (version_ < 11)
            head_ += "Connection: keep-alive\r\n";
        head_ += "\r\n";

        auto self = shared_from_this();
        if (head_only_ || length == 0) {
            close_file();
            send(asio::buffer(head_), [self](const error_code& ec, size_t) { self->after_write(ec); });
        } else if (fd_file_ < 0) {
            std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(res_.body)};
            send(bufs, [self](const error_code& ec, size_t) { self->after_write(ec); });
        } else {
            file_left_ = length;
            write_file_chunk(true);
        }
    }

    // Opens the reply's file and answers the number of bytes to send from it.
    uint64_t open_file() {
        close_file();
        // O_NONBLOCK: a pipe put in place of the file must not hold this I/O thread.
        fd_file_ =
            ::open(res_.file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (res_.file_no_follow ? O_NOFOLLOW : 0));
        struct stat st {};
        if (fd_file_ < 0 || ::fstat(fd_file_, &st) != 0 || !S_ISREG(st.st_mode)) {
            close_file();
            return 0;
        }
        uint64_t size = uint64_t(st.st_size);
        file_pos_ = std::min(res_.file_offset, size);
        uint64_t n = size - file_pos_;
        if (res_.file_length) n = std::min(n, *res_.file_length);
        return n;
    }

    void close_file() {
        if (fd_file_ >= 0) ::close(fd_file_);
        fd_file_ = -1;
    }

    // The first chunk goes out with the header, so a small file costs one write.
    void write_file_chunk(bool with_head) {
        if (!chunk_) chunk_.reset(new char[kChunk]);
        size_t want = size_t(std::min<uint64_t>(file_left_, kChunk));
        ssize_t got;
        do {
            got = ::pread(fd_file_, chunk_.get(), want, off_t(file_pos_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The file shrank under us: the promised length can no longer be kept.
            tell_unsent("its file ended before the length it was sent with");
            keep_alive_ = false;
            linger_ = false;
            if (!with_head) return close();
            got = 0;
        }
        file_pos_ += uint64_t(got);
        file_left_ -= uint64_t(got);
        auto self = shared_from_this();
        auto next = [self](const error_code& ec, size_t) {
            if (ec || self->file_left_ == 0 || !self->keep_alive_) {
                if (!ec && self->file_left_ != 0) return self->close();
                return self->after_write(ec);
            }
            self->write_file_chunk(false);
        };
        if (with_head) {
            std::array<asio::const_buffer, 2> bufs{asio::buffer(head_), asio::buffer(chunk_.get(), size_t(got))};
            send(bufs, next);
        } else {
            send(asio::buffer(chunk_.get(), size_t(got)), next);
        }
    }

    void after_write(const error_code& ec) {
        close_file();
        if (res_.body.capacity() > (1 << 20)) std::string().swap(res_.body);
        if (ec) {
            if (ec != asio::error::operation_aborted)
                tell_unsent(expired_.load(std::memory_order_relaxed) ? "the client stopped taking it in"
                                                                     : ec.message());
            return close();
        }
        if (keep_alive_) return next_request();
        error_code ignored;
        sock_.shutdown(tcp::socket::shutdown_send, ignored);
        if (linger_ && !draining_) {
            lingering_ = true;
            linger_until_ = srv_.now_ms() + kLingerMs;
            return linger();
        }
        close();
    }

    // Reads and drops what the client still sends after a refused request (see kLingerMs), so
    // that closing does not reset the connection before the client has read the answer.
    void linger() {
        if (!chunk_) chunk_.reset(new char[kChunk]);
        deadline_.store(std::min(srv_.now_ms() + kLingerIdleMs, linger_until_), std::memory_order_release);
        sock_.async_read_some(asio::buffer(chunk_.get(), kChunk),
                              [self = shared_from_this()](const error_code& ec, size_t n) {
                                  self->lingered_ += n;
                                  if (ec || self->lingered_ >= kLingerBytes) return self->close();
                                  self->linger();
                              });
    }

    void close() {
        deadline_.store(0, std::memory_order_relaxed);
        srv_.remove(this);  // before the descriptor can be reused
        error_code ignored;
        sock_.close(ignored);
    }

    ServerState& srv_;
    tcp::socket sock_;
    const int fd_;
    std::atomic<int64_t> deadline_{0};
    beast::flat_buffer buf_;
    std::optional<bhttp::request_parser<SharedBudgetBody>> parser_;
    Request req_;
    Response res_;
    std::shared_ptr<const Route> route_;
    BodyShare share_;  // of ServerState::body_bytes, for the request being served
    int64_t body_start_ = 0;
    std::atomic<bool> writing_{false};
    // On the I/O thread: a request is in hand, from its last byte until its reply is sent; and
    // the server is stopping.
    bool busy_ = false;
    bool draining_ = false;
    std::string head_;
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool head_only_ = false;
    bool linger_ = false;     // the reply refuses the request: linger once it is sent
    bool lingering_ = false;  // reading what follows a refusal
    int64_t linger_until_ = 0;
    uint64_t lingered_ = 0;
    // The request in hand has its header and its body is being read; the limit of that body.
    bool in_body_ = false;
    uint64_t body_limit_ = 0;
    // Set by the sweep when it ends the connection for a deadline passed.
    std::atomic<bool> expired_{false};
    int fd_file_ = -1;
    uint64_t file_pos_ = 0;
    uint64_t file_left_ = 0;
    std::unique_ptr<char[]> chunk_;
};

void WorkerPool::run(Waiter& me) {
    std::unique_lock lk(mu_);
    bool gave_way = false;
    while (!stop_) {
        if (q_.empty() || !turn_free()) {
            gave_way = false;
            me.woken = false;
            idle_.push_back(&me);
            me.cv.wait(lk, [&] { return me.woken || stop_; });
            continue;
        }
        if (lane_ == Lane::Bulk && !gave_way && interactive_waiting()) {
            // Holding nothing yet: the interactive work waiting is served first.
            lk.unlock();
            give_way(kBulkStartGiveWay);
            lk.lock();
            gave_way = true;
            continue;
        }
        gave_way = false;
        auto c = std::move(q_.front());
        q_.pop_front();
        ++active_;
        publish();
        tl_turn = this;
        lk.unlock();
        c->work();
        c.reset();
        lk.lock();
        if (tl_turn) {
            tl_turn = nullptr;
            // A worker waiting for its turn back gets it; this one goes on with the next request
            // only when a turn is still free.
            --active_;
            if (resuming_) resume_cv_.notify_all();
            publish();
        }
    }
}

void leave_worker_turn() {
    if (auto* p = tl_turn) p->leave_turn();
}

void take_worker_turn_back() {
    if (!tl_turn && tl_pool) tl_pool->take_turn();
}

void ServerState::sweep_idle() {
    int64_t now = now_ms();
    faults.flush(now);
    std::lock_guard lk(conn_mu);
    for (Connection* c : conns) c->shutdown_if_expired(now);
}

struct Listener : std::enable_shared_from_this<Listener> {
    Listener(ServerState& s, tcp::acceptor a, Server::StopFn fn)
        : srv(s), acc(std::move(a)), retry(acc.get_executor()), on_stop(std::move(fn)) {}

    void accept() {
        acc.async_accept(srv.next_context(), [self = shared_from_this()](const error_code& ec, tcp::socket sock) {
            if (!ec) {
                error_code ignored;
                sock.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Connection>(self->srv, std::move(sock))->start();
                // At the cap the listener rests until a connection closes (ServerState::remove).
                if (self->srv.may_accept(self)) self->accept();
                return;
            }
            if (ec == asio::error::operation_aborted) return;
            if (transient_accept_error(ec)) {
                // Out of descriptors or memory for a moment: try again once some are freed.
                if (ec != asio::error::connection_aborted)  // the client gave up before its turn
                    self->srv.fault(detail::Fault::ServerThread, [&] {
                        return "http: accepting a connection failed, trying again in 100 ms: " + ec.message();
                    });
                self->retry.expires_after(std::chrono::milliseconds(100));
                self->retry.async_wait([self](const error_code& waited) {
                    if (!waited) self->accept();
                });
                return;
            }
            error_code ignored;
            self->acc.close(ignored);
            if (auto fn = std::exchange(self->on_stop, nullptr)) fn(std::error_code(ec));
        });
    }

    ServerState& srv;
    tcp::acceptor acc;
    asio::steady_timer retry;
    Server::StopFn on_stop;
};

void ServerState::resume_accepting(const std::shared_ptr<Listener>& l) {
    asio::post(l->acc.get_executor(), [l] { l->accept(); });
}

std::weak_ptr<Connection> ServerState::weak_of(Connection* c) { return c->weak_from_this(); }

void ServerState::close_listener(const std::shared_ptr<Listener>& l) {
    asio::post(l->acc.get_executor(), [l] {
        error_code ignored;
        l->acc.close(ignored);
        l->retry.cancel();
    });
}

void ServerState::refuse_waiting(const std::shared_ptr<Connection>& c) {
    asio::post(c->executor(), [c] { c->refuse_waiting(); });
}

void ServerState::drain(const std::shared_ptr<Connection>& c) {
    asio::post(c->executor(), [c] { c->drain(); });
}

struct Server::Impl : ServerState {
    using ServerState::ServerState;
};

Server::Server(const Router& router, ServerOptions opts, const Clock& clock)
    : impl_(std::make_unique<Impl>(router, opts, clock)) {}

Server::~Server() { stop(); }

void Server::stop() { impl_->stop(); }

std::error_code Server::listen(const std::string& address, uint16_t port, StopFn on_stop, uint16_t* bound) {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopped) return std::make_error_code(std::errc::operation_canceled);
    auto& ioc = *impl_->ctxs[0]->ioc;
    error_code ec;
    tcp::endpoint ep;
    auto addr = asio::ip::make_address(address.empty() ? "0.0.0.0" : address, ec);
    if (!ec) {
        ep = tcp::endpoint(addr, port);
    } else {
        tcp::resolver resolver(ioc);
        auto results = resolver.resolve(address, std::to_string(port), tcp::resolver::passive, ec);
        if (ec) return std::error_code(ec);
        if (results.empty()) return std::make_error_code(std::errc::address_not_available);
        ep = results.begin()->endpoint();
    }
    tcp::acceptor acc(ioc);
    if (acc.open(ep.protocol(), ec)) return std::error_code(ec);
    if (acc.set_option(tcp::acceptor::reuse_address(true), ec)) return std::error_code(ec);
    if (acc.bind(ep, ec)) return std::error_code(ec);
    if (acc.listen(asio::socket_base::max_listen_connections, ec)) return std::error_code(ec);
    if (bound) *bound = acc.local_endpoint(ec).port();
    auto l = std::make_shared<Listener>(*impl_, std::move(acc), std::move(on_stop));
    impl_->listeners.push_back(l);
    asio::post(ioc, [l] { l->accept(); });
    return {};
}

}  // namespace tark::http
