// task_insert_bench: the physical anchor of bench/task_import.sh. Runs, on an SQLite file through
// the same ODBC driver as the server, with its connection options, but with bare ODBC calls (each
// statement prepared once, run per row with new values, all in one transaction), the statements a
// bulk request runs, storing the same rows:
//   task_insert_bench DB import N        the import of N tasks: product look-up, task insert,
//                                        newest id, history row per task (products P1..PN); each
//                                        task's record is encoded for its row, as the server does
//   task_insert_bench DB transfer FIRST N
//                                        the transfer of tasks FIRST..FIRST+N-1 into production:
//                                        read, update and history row per task, then one read of
//                                        the users and a message row per active production user
//   task_insert_bench DB post PATH BODY [TABLE ROWS]
//                                        the server's side: posts the file BODY to PATH on
//                                        127.0.0.1:8884 and, given TABLE, waits (at most 120 s)
//                                        until ROWS more rows have arrived there. Timed in here,
//                                        from the connect, so that no process start or database
//                                        connect of the measuring tools counts as the server's
//   task_insert_bench record             prints the JSON of a task record as an import stores it
// Prints "<mode>_ms <ms>" for the timed modes; post fails unless the reply's r is 0.
#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tasks/tark.h"
#include "tasks/task_rules.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    throw std::runtime_error(std::string(what) + ": [" + reinterpret_cast<char*>(state) + "] " +
                             reinterpret_cast<char*>(msg));
}

// ODBC takes statement texts and bound values through non-const pointers it does not write through.
SQLCHAR* odbc_text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
SQLPOINTER odbc_value(const void* p) { return const_cast<void*>(p); }

class Db {
public:
    explicit Db(const std::string& file) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::string cs = "driver={SQLite3};SERVER=;UID=;PWD=;DATABASE=" + file + ";StepAPI=1";
        check(SQLDriverConnect(dbc_, nullptr, odbc_text(cs.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc_, "connect");
        direct("PRAGMA busy_timeout=30000");
    }
    ~Db() {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    void direct(const char* sql) {
        SQLHSTMT s;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
        check(SQLExecDirect(s, odbc_text(sql), SQL_NTS), SQL_HANDLE_STMT, s, sql);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    SQLHDBC dbc() const { return dbc_; }

private:
    SQLHENV env_ = SQL_NULL_HANDLE;
    SQLHDBC dbc_ = SQL_NULL_HANDLE;
};

// One statement prepared once; bind() takes values for the next run.
class Stmt {
public:
    Stmt(Db& db, const char* sql) : sql_(sql) {
        SQLAllocHandle(SQL_HANDLE_STMT, db.dbc(), &h_);
        check(SQLPrepare(h_, odbc_text(sql), SQL_NTS), SQL_HANDLE_STMT, h_, sql);
    }
    ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
    Stmt& text(int n, const std::string& v) {
        ind_[n] = static_cast<SQLLEN>(v.size());
        check(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, v.size() + 1, 0, odbc_value(v.data()),
                               ind_[n], &ind_[n]),
              SQL_HANDLE_STMT, h_, "bind");
        return *this;
    }
    Stmt& num(int n, const int64_t& v) {
        ind_[n] = 0;
        check(SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, odbc_value(&v), 0, &ind_[n]),
              SQL_HANDLE_STMT, h_, "bind");
        return *this;
    }
    // Runs and reads every row's first column as text; answers the last one.
    std::string run() {
        check(SQLExecute(h_), SQL_HANDLE_STMT, h_, sql_);
        std::string last;
        SQLSMALLINT cols = 0;
        SQLNumResultCols(h_, &cols);
        while (cols > 0 && SQLFetch(h_) == SQL_SUCCESS) {
            char buf[8192];
            SQLLEN ind = 0;
            std::string v;
            for (;;) {
                SQLRETURN rc = SQLGetData(h_, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) break;
                bool more = rc == SQL_SUCCESS_WITH_INFO;
                v.append(buf, more ? sizeof buf - 1 : static_cast<size_t>(ind));
                if (!more) break;
            }
            last = std::move(v);
        }
        SQLFreeStmt(h_, SQL_CLOSE);
        return last;
    }

private:
    const char* sql_;
    SQLHSTMT h_ = SQL_NULL_HANDLE;
    SQLLEN ind_[32] = {};
};

tark::tasks::tark record_of(const std::string& task_id, const std::string& product_id, const std::string& name) {
    tark::SystemClock clock;
    tark::tasks::tark rec;
    rec.task_id = task_id;
    rec.product_id = product_id;
    rec.product_name = name;
    rec.total_num = "5";
    rec.demand_date = "2030/01/01";
    rec.rdm_id = "1234";
    rec.conveyer = "交付人";
    rec.department_name = "生产";
    rec.plan_state = "待分解";
    rec.group_name = "一组";
    tark::tasks::task_transfer_update_time(clock, 0, 1, rec);
    return rec;
}

std::string record() { return tark::tasks::encode_tark(record_of("T-bench", "P1", "产品1")); }

double import_rows(Db& db, int n) {
    // The record of every task is made before the clock starts; only its encoding, which the
    // server does per row as well, is timed.
    tark::tasks::tark rec = record_of("", "", "");
    const auto start = Clock::now();
    db.direct("BEGIN IMMEDIATE");
    Stmt look(db, "select [p_name] from [sap] where [p_id]=?");
    Stmt insert(db,
                "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],"
                "[del_flag],[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) "
                "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Stmt newest(db, "SELECT [ID] FROM [plan] order by ID desc limit 1");
    Stmt history(db, "insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)");
    const std::string time = "2030-01-01 00:00:00", empty, state = "待分解", group = "一组", conveyer = "交付人",
                      rdm = "1234", user = "admin", sentence = "任务导入";
    const int64_t month = 203001, one = 1, zero = 0;
    for (int i = 1; i <= n; ++i) {
        const std::string p_id = "P" + std::to_string(i), task = "T-" + std::to_string(i);
        const std::string name = look.text(1, p_id).run();
        rec.task_id = task;
        rec.product_id = p_id;
        rec.product_name = name;
        const std::string data = tark::tasks::encode_tark(rec);
        insert.text(1, time).num(2, month).text(3, data).num(4, one).num(5, one).num(6, one).num(7, zero);
        insert.text(8, p_id).text(9, name).text(10, empty).text(11, state).text(12, group).text(13, task);
        insert.text(14, conveyer).text(15, rdm).run();
        const int64_t id = std::stoll(newest.run());
        history.num(1, id).text(2, time).text(3, user).text(4, sentence).run();
    }
    db.direct("COMMIT");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double transfer_rows(Db& db, int64_t first, int n) {
    const auto start = Clock::now();
    db.direct("BEGIN IMMEDIATE");
    Stmt read(db, "select [data],[scan_flag],[stay_department_id] from [plan] where [ID]=?");
    Stmt update(db, "update [plan] set [data]=?,[stay_department_id]=?,[scan_flag]=?,[p_state]=? where [ID]=?");
    Stmt history(db, "insert into [update_history] ([ID],[op_time],[op_user],[data]) values (?,?,?,?)");
    const std::string time = "2030-01-01 00:00:00", user = "admin", state = "待分解", sentence = "任务从质检转到生产";
    const int64_t dest = 1, flag = 3;
    std::vector<std::string> records;
    for (int64_t id = first; id < first + n; ++id) {
        std::string data = read.num(1, id).run();
        update.text(1, data).num(2, dest).num(3, flag).text(4, state).num(5, id).run();
        history.num(1, id).text(2, time).text(3, user).text(4, sentence).run();
        records.push_back(std::move(data));
    }
    db.direct("COMMIT");
    // The message loop's part: one read of the users, a message row per active production user.
    db.direct("BEGIN IMMEDIATE");
    std::vector<std::string> users;
    {
        SQLHSTMT s;
        SQLAllocHandle(SQL_HANDLE_STMT, db.dbc(), &s);
        const char* q = "select [username] from [user] where [department_id]=1 and [state]='状态1'";
        check(SQLExecDirect(s, odbc_text(q), SQL_NTS), SQL_HANDLE_STMT, s, q);
        char buf[256];
        SQLLEN ind = 0;
        while (SQLFetch(s) == SQL_SUCCESS)
            if (SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind)) && ind >= 0)
                users.emplace_back(buf, static_cast<size_t>(ind));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    Stmt message(db, "insert into [message] ([user_name],[data]) values (?,?)");
    for (const auto& rec : records)
        for (const auto& u : users) message.text(1, u).text(2, rec).run();
    db.direct("COMMIT");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One HTTP/1.1 request on a connection of its own; answers the reply's body.
std::string post(const std::string& path, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8884);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to 127.0.0.1:8884");
    }
    const std::string req = "POST " + path +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Connection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t off = 0; off < req.size();) {
        const ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("send");
        }
        off += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[65536];
    size_t body_at = std::string::npos, length = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
        if (body_at == std::string::npos) {
            const size_t end = reply.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            body_at = end + 4;
            const size_t cl = reply.find("Content-Length: ");
            if (cl != std::string::npos && cl < end) length = std::stoull(reply.substr(cl + 16));
        }
        if (reply.size() >= body_at + length) break;
    }
    ::close(fd);
    if (body_at == std::string::npos) throw std::runtime_error("no reply from the server");
    return reply.substr(body_at);
}

// The newest id of TABLE (0 when empty): the rows that arrive in an AUTOINCREMENT table are
// counted without reading them all.
int64_t newest_id(Stmt& newest) {
    const std::string v = newest.run();
    return v.empty() ? 0 : std::stoll(v);
}

double post_and_await(Db& db, const std::string& path, const std::string& body_file, const std::string& table,
                      int64_t rows) {
    std::ifstream in(body_file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.empty()) throw std::runtime_error("cannot read " + body_file);
    std::optional<Stmt> newest;
    int64_t before = 0;
    if (!table.empty()) {
        newest.emplace(db, ("select max([ID]) from " + table).c_str());
        before = newest_id(*newest);
    }
    const auto start = Clock::now();
    const std::string reply = post(path, body);
    if (reply.find("\"r\":0") == std::string::npos) throw std::runtime_error(path + " failed: " + reply);
    if (newest) {
        const auto deadline = start + std::chrono::seconds(120);
        while (newest_id(*newest) - before < rows) {
            if (Clock::now() > deadline) throw std::runtime_error("rows did not arrive");
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2 && std::string(argv[1]) == "record") {
            std::printf("%s\n", record().c_str());
            return 0;
        }
        if (argc < 4) {
            std::fprintf(stderr, "usage: see the head of bench/task_insert_bench.cpp\n");
            return 2;
        }
        Db db(argv[1]);
        const std::string mode = argv[2];
        if (mode == "import") {
            std::printf("import_ms %.1f\n", import_rows(db, std::atoi(argv[3])));
        } else if (mode == "transfer" && argc > 4) {
            std::printf("transfer_ms %.1f\n", transfer_rows(db, std::atoll(argv[3]), std::atoi(argv[4])));
        } else if (mode == "post" && argc > 4) {
            const std::string table = argc > 6 ? argv[5] : "";
            const int64_t rows = argc > 6 ? std::atoll(argv[6]) : 0;
            std::printf("post_ms %.1f\n", post_and_await(db, argv[3], argv[4], table, rows));
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task_insert_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
