// The way to a production SQL Server: the connection the settings make, the timeouts that keep a
// silent server from holding the pool, and what start-up tells the administrator when something is
// wrong. FreeTDS (Debian tdsodbc, set up by the project's setup) stands in for the vendor's driver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "platform/db/db.h"
#include "support/http_client.h"
#include "support/test_app.h"

namespace tark {
namespace {

namespace fs = std::filesystem;

Settings settings_of(std::initializer_list<std::pair<const char*, const char*>> kv) {
    Settings s;
    for (const auto& [k, v] : kv) s.set(k, v);
    return s;
}

TEST(SqlServerConnection, SettingsMakeTheConnectionString) {
    struct Case {
        const char* server;
        const char* port;
        const char* expect_server;  // the SERVER attribute
        const char* problem;        // part of the settings problem reported, or ""
    } cases[] = {
        {"db1", "", "SERVER=db1;", ""},
        {"db1", "1433", "SERVER=db1,1433;", ""},
        {"db1\\FACTORY", "50100", "SERVER=db1\\FACTORY,50100;", ""},
        {"db1,1500", "1433", "SERVER=db1,1500;", "names its port"},
        {"db1", "14x3", "SERVER=db1;", "is not a port number"},
        {"db1", "70000", "SERVER=db1;", "is not a port number"},
        {"", "1433", "SERVER=;", "no server is set"},
    };
    for (const auto& c : cases) {
        auto cfg = db_config(settings_of({{"driver", "FreeTDS"},
                                          {"server", c.server},
                                          {"port", c.port},
                                          {"user", "sa"},
                                          {"password", "pa;ss"},
                                          {"database", "tark"}}),
                             "/opt/tark");
        SCOPED_TRACE(std::string(c.server) + " port " + c.port);
        EXPECT_NE(cfg.connection.find(c.expect_server), std::string::npos) << cfg.connection;
        EXPECT_NE(cfg.connection.find("PWD={pa;ss}"), std::string::npos) << cfg.connection;
        EXPECT_EQ(cfg.display.find("pa;ss"), std::string::npos) << cfg.display;
        if (*c.problem) {
            ASSERT_EQ(cfg.problems.size(), 1u);
            EXPECT_NE(cfg.problems[0].find(c.problem), std::string::npos) << cfg.problems[0];
        } else {
            EXPECT_TRUE(cfg.problems.empty());
        }
    }
}

TEST(SqlServerConnection, TimeoutsAndProtocol) {
    auto dflt = db_config(settings_of({{"driver", "FreeTDS"}, {"server", "db1"}}), "");
    EXPECT_EQ(dflt.login_timeout, std::chrono::seconds(15));
    EXPECT_EQ(dflt.query_timeout, std::chrono::seconds(60));
    // FreeTDS is held to the SQL Server protocol; the vendor's driver gets no attribute it lacks.
    EXPECT_NE(dflt.connection.find(";TDS_Version=7.4"), std::string::npos);
    auto vendor = db_config(settings_of({{"driver", "ODBC Driver 18 for SQL Server"}, {"server", "db1"}}), "");
    EXPECT_EQ(vendor.connection.find("TDS_Version"), std::string::npos);

    auto set = db_config(settings_of({{"driver", "FreeTDS"}, {"login_timeout", "3"}, {"query_timeout", "0"}}), "");
    EXPECT_EQ(set.login_timeout, std::chrono::seconds(3));
    EXPECT_EQ(set.query_timeout, std::chrono::seconds(0));
    auto bad = db_config(settings_of({{"driver", "FreeTDS"}, {"login_timeout", "soon"}}), "");
    EXPECT_EQ(bad.login_timeout, std::chrono::seconds(15));
    ASSERT_EQ(bad.problems.size(), 1u);
    EXPECT_NE(bad.problems[0].find("login_timeout = soon"), std::string::npos);
}

// A TCP listener that takes connections and never says a word, like a hung database server.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0)
            throw std::runtime_error("silent server");
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;  // the kernel completes the handshakes from its backlog; nobody reads
    uint16_t port_ = 0;
};

struct ServerDir {
    std::string dir = test::make_temp_dir("mssql");
    ~ServerDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::unique_ptr<App> start_app(const ServerDir& d, Settings s) {
    AppOptions o;
    o.settings = std::move(s);
    o.program_dir = d.dir;
    o.bind_address = "127.0.0.1";
    o.api_port = o.file_port = o.upload_port = 0;
    o.worker_threads = 4;
    o.io_threads = 1;
    auto app = std::make_unique<App>(std::move(o));
    if (app->start() != 0) throw std::runtime_error("app did not start");
    return app;
}

std::string log_of(App& app, const ServerDir& d) {
    app.context().log->flush();
    return test::read_file(d.dir + "/logs/tark.log");
}

TEST(SqlServerConnection, SilentServerFailsTheRequestAndFreesTheConnection) {
    SilentServer silent;
    ServerDir d;
    auto app = start_app(d, settings_of({{"driver", "FreeTDS"},
                                         {"server", "127.0.0.1"},
                                         {"port", std::to_string(silent.port()).c_str()},
                                         {"user", "sa"},
                                         {"password", "x"},
                                         {"database", "tark"},
                                         {"login_timeout", "1"}}));
    // Start-up already tried once and told why.
    const std::string log = log_of(*app, d);
    EXPECT_NE(log.find("database not reachable: [HYT00]"), std::string::npos) << log;
    EXPECT_NE(log.find("connection: driver={FreeTDS};SERVER=127.0.0.1," + std::to_string(silent.port())),
              std::string::npos);

    // Each login gives up with the login timeout (the client would wait minutes) and answers its
    // failure, and frees its connection: more logins than the pool has connections all answer.
    std::vector<std::future<test::HttpReply>> logins;
    for (int i = 0; i < 12; ++i)
        logins.push_back(std::async(std::launch::async, [&] {
            return test::post(app->api_port(), "/ptark/login", R"({"username":"admin","password":"pw"})");
        }));
    for (auto& f : logins) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto r = f.get();
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\"r\":-1"), std::string::npos) << r.body;
    }
}

TEST(SqlServerConnection, StartUpNamesWhatIsWrong) {
    {
        ServerDir d;
        auto app = start_app(d, settings_of({{"driver", "No Such Driver"}, {"server", "db1"}}));
        const std::string log = log_of(*app, d);
        EXPECT_NE(log.find("database not reachable: "), std::string::npos) << log;
        EXPECT_NE(log.find("the ODBC driver \"No Such Driver\" is not registered; unixODBC knows: "), std::string::npos)
            << log;
        EXPECT_NE(log.find("SQLite3"), std::string::npos);
    }
    {
        // The transport's settings tell a value that is not a number as the database's do.
        ServerDir d;
        auto app = start_app(d, settings_of({{"driver", "SQLite3"},
                                             {"database", (d.dir + "/t.db").c_str()},
                                             {"idle_timeout", "soon"},
                                             {"body_min_rate", "1k"},
                                             {"max_connections", "-1"}}));
        const std::string log = log_of(*app, d);
        for (const char* line : {"settings: idle_timeout = soon is not a number of seconds; 60 is used",
                                 "settings: body_min_rate = 1k is not a number of bytes a second; 1024 is used",
                                 "settings: max_connections = -1 is not a number of connections; "})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    {
        // A second process on the same ports: each taken port is named once, with its listener.
        test::TestApp first;
        ServerDir d;
        AppOptions o;
        o.settings = settings_of({{"driver", "SQLite3"}, {"database", (d.dir + "/t.db").c_str()}});
        o.program_dir = d.dir;
        o.bind_address = "127.0.0.1";
        o.api_port = first.port();
        o.file_port = first.file_port();
        o.upload_port = first.upload_port();
        o.worker_threads = 2;
        o.io_threads = 1;
        App second(std::move(o));
        ASSERT_EQ(second.start(), 0);
        const std::string log = log_of(second, d);
        for (auto [port, listener] : {std::pair{first.port(), "API"}, std::pair{first.file_port(), "/file/"},
                                      std::pair{first.upload_port(), "/upload/"}}) {
            const std::string line = std::to_string(port) + " is in use: the " + listener + " listener does not run";
            auto at = log.find(line);
            EXPECT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "told twice: " << line;
        }
    }
}

}  // namespace
}  // namespace tark
