#pragma once
// Transport-free request and reply types that handlers see, the route table, and the server
// that serves one route table on several listeners. Only this folder includes Beast and Asio.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/limits.h"
#include "platform/queue.h"

namespace tark::http {

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // percent-decoded path, without the query
    std::string query;   // raw query string, without '?'
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name (case-insensitive), or "".
    std::string_view header(std::string_view name) const;
    // First value of a query-string parameter, decoded; nullopt when absent.
    std::optional<std::string> query_value(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file's content, streamed by the server (the file is opened when
    // the reply is sent; a file that cannot be opened gives an empty body).
    std::optional<std::filesystem::path> file;
    // The slice of `file` to send: file_length bytes from file_offset (to the end when unset).
    uint64_t file_offset = 0;
    std::optional<uint64_t> file_length;
    // Refuse `file` when its last element is a symbolic link. The server's open is then the
    // check, so a link put in place after the handler chose the file is refused as well.
    bool file_no_follow = false;

    void set_header(std::string name, std::string value);
};

using Handler = std::function<void(const Request&, Response&)>;

// Where a handler runs: in-memory routes (heartbeat, probe) on the I/O thread, everything that
// touches the database or the disk on a lane of workers. Work that may run long (an export) or
// wait on a queue (a report submission) takes the bulk lane, so that it never holds the turns
// of the interactive one; a request whose work grows with its body (an import, a list of ids)
// takes it when the body is large (ServerOptions::bulk_body).
enum class Exec { Inline, Worker, Bulk, BulkIfLarge };

struct Route {
    std::string pattern;
    Handler handler;
    Exec exec = Exec::Worker;
    uint64_t body_limit = 0;  // larger bodies get 413 without being read; 0: the server's limit
};

// The process-wide table: exact paths, and prefixes ending in "/" that match every path beginning
// with them; the longest matching pattern wins. Written at start-up from several threads, read by
// every request.
class Router {
public:
    void add(std::string pattern, Handler h, Exec exec = Exec::Worker, uint64_t body_limit = 0);
    // Serves files of `dir` under `prefix` (which ends in "/"): content type, byte ranges,
    // Last-Modified, directory listings; no request path leaves `dir`.
    void add_static(std::string prefix, std::filesystem::path dir);

    // The matching route, or nullptr. A request for a prefix without its final "/" ("/file") is
    // answered by dispatch() with a redirect, not matched here.
    std::shared_ptr<const Route> match(std::string_view path) const;
    // The route dispatch() would run for `req`, or nullptr with `res` already holding the
    // redirect or the 404 that answers the request instead. Runs nothing.
    std::shared_ptr<const Route> resolve(const Request& req, Response& res) const;
    // Full dispatch of one request: the matching handler, a redirect to a prefix, or 404
    // "404 page not found". Runs the handler on the calling thread.
    void dispatch(const Request& req, Response& res) const;
    size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // The route for a clean path; nullptr with to_prefix set when the path is a registered
    // prefix without its final "/".
    std::shared_ptr<const Route> find(std::string_view path, bool& to_prefix) const;

    mutable std::shared_mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<const Route>, Hash, std::equal_to<>> exact_;
    std::vector<std::shared_ptr<const Route>> prefixes_;  // longest first
};

// Fills `res` for a static request: `rel` is the request path with the prefix cut off.
void serve_static(const std::filesystem::path& dir, std::string_view rel, const Request& req, Response& res);

// The level of a line the server writes: the log's information, warning and error levels.
enum class LogLevel { Info, Warn, Error };
using LogFn = std::function<void(LogLevel, std::string_view)>;

struct ServerOptions {
    size_t io_threads = 2;
    size_t worker_threads = 16;
    // At most this many workers run handlers at once (0: all of them). A worker that takes up a
    // handler keeps going with the next waiting request without sleeping, so a small number
    // serves processor-bound handlers (a database inside this process) with no hand-over between
    // threads; workers above it stand in for one that waits outside (see leave_worker_turn).
    size_t worker_active = 0;
    size_t worker_queue = 1024;  // requests waiting for a worker of a lane; past that, 503
    // The bulk lane (Exec::Bulk) as the above for the interactive one: its own threads, queue and
    // turns, never counted against the interactive turns; waiting interactive work goes first.
    size_t bulk_threads = 4;
    size_t bulk_active = 0;
    // A body above this takes an Exec::BulkIfLarge route to the bulk lane.
    uint64_t bulk_body = 8 * 1024;
    uint64_t body_limit = limits::kBulkBody;  // for routes without one of their own (Route::body_limit)
    // All request bodies held in memory at once, arriving or waiting for a worker; a request that
    // would pass it is answered 503 without its body being read.
    uint64_t body_budget = 1ull << 30;

    // What a connection may take before it is let go, as nginx has it: the wait for the next
    // request on a kept-alive connection, the header once the request has begun (on a new
    // connection from its accept), a body that makes no progress, and a reply the client does
    // not take in.
    std::chrono::milliseconds idle_timeout{60000};
    std::chrono::milliseconds header_timeout{60000};
    std::chrono::milliseconds body_timeout{60000};
    std::chrono::milliseconds send_timeout{60000};
    // After its first body_timeout a body must have come at this many bytes a second at least
    // (0: any rate), so that a client trickling it cannot hold its connection and memory.
    uint64_t body_min_rate = 1024;
    // Connections open at once (0: no cap). At the cap the listeners accept nothing more until
    // a connection closes; the waiting clients stay in the kernel's queue.
    size_t max_connections = 0;
    // Told of every request the server answers or drops for itself, with its path, its status and
    // the reason: a handler that threw (500), a full lane or the body budget (503), a body over its
    // limit (413), a request that cannot be read (400, 431, 501), a connection lost or timed out
    // in the middle of a request, a reply not sent whole; and of the failures of its own threads.
    // At most a few lines a second of each kind; the number of the others is told when that
    // second is over. No line carries a body or a query. Called from any of the server's threads;
    // unset, nothing is told.
    LogFn log = nullptr;
};

// Called by a handler before long work that needs no turn of its own (a password hash) or before
// it waits on something outside (a full queue): another worker of its lane may start the next
// request meanwhile. Nothing outside a worker or when called twice.
void leave_worker_turn();
// Called after such a wait, before work that needs a turn again: waits for a free turn of the
// worker's lane, ahead of the requests that have not started. Nothing outside a worker or while
// the turn is held.
void take_worker_turn_back();
// For a queue whose producers are handlers: one that waits for room gives its turn to another
// request meanwhile, so waiting requests hold up no one else (platform/queue.h).
inline constexpr QueueWait kWaitOutsideTurn{leave_worker_turn, take_worker_turn_back};

// One HTTP/1.1 server: a set of I/O threads and a worker pool, any number of listeners, all
// serving one Router. The connections' deadlines (ServerOptions' timeouts) are kept on `clock`'s
// monotonic reading, which the server checks a few times within the shortest timeout.
class Server {
public:
    Server(const Router& router, ServerOptions opts = {}, const Clock& clock = system_clock());
    ~Server();  // stops listeners and threads
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Called once, on an I/O thread, when a listener stops for good (accept failing for good);
    // not called for listeners closed by stop().
    using StopFn = std::function<void(const std::error_code&)>;

    // Binds address:port (port 0 picks one) and starts accepting. Returns the error when the
    // address cannot be bound (on_stop is then not called); else the bound port is in *bound.
    std::error_code listen(const std::string& address, uint16_t port, StopFn on_stop, uint16_t* bound = nullptr);

    // Closes every listener and every connection between requests, answers 503 to the requests
    // still waiting for a worker, lets the handlers that are running return and their replies be
    // sent (a reply the client does not take in is let go after send_timeout), closes their
    // connections and joins the threads. Not to be called from a handler.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// multipart/form-data, parsed from a whole request body.
struct FilePart {
    std::string field;
    std::string filename;  // as the client sent it; see plain_file_name()
    std::string content_type;
    std::string_view data;  // within the request body: valid while the request is
};

struct Form {
    std::vector<std::pair<std::string, std::string>> fields;  // in order of appearance
    std::vector<FilePart> files;

    std::optional<std::string> value(std::string_view name) const;  // first value of that name
    const FilePart* file(std::string_view field) const;             // first file of that field
};

// Parses a multipart body for the given Content-Type header. Returns nullopt with `err` set when
// the content type is no multipart form or the body is malformed. File data points into `body`.
std::optional<Form> parse_multipart(std::string_view content_type, std::string_view body, std::string& err);

// Form value as handlers read it: the multipart field's first value (or, for a URL-encoded body,
// the body's), else the query string's.
std::string form_value(const Request& req, const Form* form, std::string_view name);

// A client's file name reduced to a plain name: the text after the last '/' or '\'. Answers ""
// for a name that would not stay inside its directory ("", ".", "..").
std::string plain_file_name(std::string_view client_name);

// Percent-decoding of a path or query component ('+' is a blank only when form is true).
std::string percent_decode(std::string_view s, bool form = false);

}  // namespace tark::http
