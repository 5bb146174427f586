// list_page_bench: the physical anchor of bench/list_cpu.sh, and its measure of the server.
//   list_page_bench DB bare N INDEX [BIT DEPARTMENT]
//       the two statements of one task-list page (the count and the page of 20 tasks in the
//       caller's department, page INDEX), each prepared once and run N times with new values
//       through the same ODBC driver as the server with its connection options, every column
//       read as the server reads it. Prints "bare_us <processor microseconds per page>".
//   list_page_bench post PID PORT BODYFILE N [PATH]
//       N requests of BODYFILE to PATH (/ptark/gettark) on 127.0.0.1:PORT over one connection, one after
//       another; prints "server_us <processor microseconds of process PID per page>", read from
//       the kernel's accounting of every thread of PID before and after. Fails unless each reply
//       of the list holds a total and 20 rows.
#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kList = "/ptark/gettark";

// Lets SQL_NO_DATA through so that fetch can see the end of a result. Any other failing return
// becomes an exception that carries `what` and the SQLSTATE and message of the first diagnostic
// record.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // The return of SQLGetDiagRec is not checked. If it finds no record, state and msg stay
    // zero-filled, so the message is still a terminated, empty text.
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    throw std::runtime_error(std::string(what) + ": [" + reinterpret_cast<char*>(state) + "] " +
                             reinterpret_cast<char*>(msg));
}

// ODBC takes statement and connection texts as non-const SQLCHAR*. The cast only adapts the type.
SQLCHAR* odbc_text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// Processor time of this whole process across all its threads, in nanoseconds. bare mode times its
// own ODBC and driver work with it, so time spent waiting does not count.
int64_t process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Nanoseconds every thread of `pid` has run, from each thread's schedstat.
int64_t threads_cpu_ns(const std::string& pid) {
    // Each entry under /proc/PID/task is one thread. The first number in its schedstat is the
    // nanoseconds it has run. Entries starting with '.' are "." and "..". A thread whose schedstat
    // cannot be read adds nothing to the sum.
    const std::string dir = "/proc/" + pid + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) throw std::runtime_error("no process " + pid);
    int64_t sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        int64_t ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

// Owns one prepared statement handle. Each run goes execute, then fetch with column reads, then
// close. The variables given to bind must stay alive as long as the statement.
class Statement {
public:
    Statement(SQLHDBC dbc, const char* sql) {
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_), SQL_HANDLE_DBC, dbc, "alloc");
        check(SQLPrepare(h_, odbc_text(sql), SQL_NTS), SQL_HANDLE_STMT, h_, sql);
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
    // Binds by address, so the driver reads *v at every execute. Callers change the variable
    // between runs without binding again.
    void bind(SQLUSMALLINT n, int64_t* v) {
        check(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, v, 0, nullptr),
              SQL_HANDLE_STMT, h_, "bind");
    }
    void execute() { check(SQLExecute(h_), SQL_HANDLE_STMT, h_, "execute"); }
    bool fetch() {
        const SQLRETURN rc = SQLFetch(h_);
        check(rc, SQL_HANDLE_STMT, h_, "fetch");
        return rc != SQL_NO_DATA;
    }
    // The indicator is not inspected, and v starts at 0.
    int64_t integer(SQLUSMALLINT col) {
        int64_t v = 0;
        SQLLEN ind = 0;
        check(SQLGetData(h_, col, SQL_C_SBIGINT, &v, sizeof v, &ind), SQL_HANDLE_STMT, h_, "get");
        return v;
    }
    // Reads a text column in pieces of the 8192-byte buffer. A NULL value or SQL_NO_DATA yields an
    // empty string.
    std::string text(SQLUSMALLINT col) {
        std::string out;
        char buf[8192];
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(h_, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA || ind == SQL_NULL_DATA) break;
            check(rc, SQL_HANDLE_STMT, h_, "get");
            // A truncated piece holds 8191 bytes plus the terminator the driver writes. Example: a
            // 20000-byte value arrives as 8191, then 8191, then a last piece whose ind is 3618.
            const bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= SQLLEN(sizeof buf));
            out.append(buf, more ? sizeof buf - 1 : size_t(ind));
            if (!more) break;
        }
        return out;
    }
    // Closes only the cursor. The preparation and the bindings stay, so the next execute reuses
    // both.
    void close() { SQLFreeStmt(h_, SQL_CLOSE); }

private:
    SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// Connects with the server's driver options. Both statements are prepared once, outside the clock.
// Only the N passes of setting values, running both statements and reading every column are timed.
int bare(const std::string& file, long n, int64_t index, int64_t bit, int64_t department) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // StepAPI and Timeout are the connection options of the server.
    const std::string cs = "driver={SQLite3};DATABASE=" + file + ";StepAPI=1;Timeout=1";
    check(SQLDriverConnect(dbc, nullptr, odbc_text(cs.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    int64_t total = 0, rows = 0;
    {
        // Shared by both statements: rows not deleted, with at least one bit of BIT set in
        // scan_flag, in department DEPARTMENT.
        const char* where = "[del_flag]<>1 and ([scan_flag] & ?)<>0 and [stay_department_id]=?";
        const std::string count_sql = std::string("select count(ID) from [plan] where ") + where;
        const std::string page_sql =
            std::string("select [ID],[time],[data],[start_department_id],[stay_department_id] from [plan] where ") +
            where + " order by ID desc limit ? offset ?";
        Statement count(dbc, count_sql.c_str()), page(dbc, page_sql.c_str());
        // Each statement gets its own variables, because each holds the addresses it was bound to.
        // The page size is fixed at 20.
        int64_t cb = 0, cd = 0, pb = 0, pd = 0, limit = 20, offset = 0;
        count.bind(1, &cb);
        count.bind(2, &cd);
        page.bind(1, &pb);
        page.bind(2, &pd);
        page.bind(3, &limit);
        page.bind(4, &offset);
        const int64_t t0 = process_cpu_ns();
        for (long i = 0; i < n; ++i) {
            // Set again on every pass, so each execute takes its values as the server's do, even
            // though they never change here.
            cb = pb = bit;
            cd = pd = department;
            // Page INDEX 1 starts at offset 0. Example: INDEX 3 gives (3-1)*20 = 40, so the page
            // holds rows 41 to 60 in descending ID order.
            offset = (index - 1) * limit;
            count.execute();
            if (count.fetch()) total = count.integer(1);
            count.close();
            page.execute();
            rows = 0;
            // Every column is read and thrown away, because reading is part of the measured work.
            while (page.fetch()) {
                page.integer(1);
                page.text(2);
                page.text(3);
                page.integer(4);
                page.integer(5);
                ++rows;
            }
            page.close();
        }
        const int64_t t1 = process_cpu_ns();
        // Only the last pass is checked, after the clock has stopped. An INDEX past the last full
        // page fails here.
        if (rows != 20) throw std::runtime_error("the page holds " + std::to_string(rows) + " rows, not 20");
        // Example: 2,500,000 ns over N=1000 prints "bare_us 2.50". The total goes to stderr, so
        // stdout holds only the measure.
        std::printf("bare_us %.2f\n", double(t1 - t0) / 1000.0 / double(n));
        std::fprintf(stderr, "total %lld\n", static_cast<long long>(total));
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

// One request on `fd` (kept open); answers the body of the reply.
std::string round_trip(int fd, const std::string& request, std::string& pending) {
    // The request goes out in a single send. Sending fewer bytes than the request holds counts as
    // failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        throw std::runtime_error("send");
    char buf[65536];
    for (;;) {
        // `pending` keeps bytes across calls. Bytes received past one reply stay there for the
        // next call.
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t cl = pending.find("Content-Length: ");
            // The header is matched with exactly this spelling. It must appear before the blank
            // line.
            if (cl == std::string::npos || cl > end) throw std::runtime_error("no Content-Length");
            const size_t len = std::stoul(pending.substr(cl + 16));
            // Example: if the blank line starts at 100 and the length is 50, the reply is complete
            // at 154 bytes, and the body is bytes 104 to 153.
            if (pending.size() >= end + 4 + len) {
                std::string body = pending.substr(end + 4, len);
                pending.erase(0, end + 4 + len);
                return body;
            }
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A peer that closes, or a receive error, ends the run before a whole reply has arrived.
        if (n <= 0) throw std::runtime_error("connection closed");
        pending.append(buf, size_t(n));
    }
}

int post(const std::string& pid, int port, const std::string& body_file, long n, const std::string& path) {
    std::ifstream in(body_file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
    const int one = 1;
    // Turns off Nagle's algorithm, so each small request leaves at once instead of waiting for an
    // earlier segment's acknowledgement.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    // Rows are counted as occurrences of the "CreateTime" key in the reply. Only the list path is
    // required to have a "total" key and exactly 20 of them.
    auto page = [&] {
        const std::string reply = round_trip(fd, request, pending);
        size_t rows = 0;
        for (size_t at = reply.find("\"CreateTime\""); at != std::string::npos;
             at = reply.find("\"CreateTime\"", at + 1))
            ++rows;
        if (path == kList && (reply.find("\"total\":") == std::string::npos || rows != 20))
            throw std::runtime_error("unexpected reply: " + reply.substr(0, 200));
    };
    page();  // the first one opens what the later ones reuse
    // The clock starts after the first reply, so only the N timed requests count.
    const int64_t t0 = threads_cpu_ns(pid);
    for (long i = 0; i < n; ++i) page();
    const int64_t t1 = threads_cpu_ns(pid);
    ::close(fd);
    // The sum covers every thread of PID, including threads not serving these requests.
    std::printf("server_us %.2f\n", double(t1 - t0) / 1000.0 / double(n));
    return 0;
}

}  // namespace

// Arguments after argv[0] in order: bare mode puts DB first and the mode second, and BIT and
// DEPARTMENT default to 1. post mode starts with the mode and takes PATH optionally. Malformed
// numbers throw and exit with 1, and wrong usage exits with 2.
int main(int argc, char** argv) {
    try {
        const std::vector<std::string> a(argv + 1, argv + argc);
        if (a.size() >= 4 && a[1] == "bare")
            return bare(a[0], std::stol(a[2]), std::stoll(a[3]), a.size() > 4 ? std::stoll(a[4]) : 1,
                        a.size() > 5 ? std::stoll(a[5]) : 1);
        if ((a.size() == 5 || a.size() == 6) && a[0] == "post")
            return post(a[1], std::stoi(a[2]), a[3], std::stol(a[4]), a.size() == 6 ? a[5] : kList);
        std::fprintf(stderr,
                     "usage: list_page_bench DB bare N INDEX [BIT DEPARTMENT] | post PID PORT BODYFILE N [PATH]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "list_page_bench: %s\n", e.what());
        return 1;
    }
}
