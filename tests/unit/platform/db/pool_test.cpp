// The db layer against a real SQLite file through the SQLite3 ODBC driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "platform/db/db.h"
#include "platform/thread_policy.h"
#include "support/eventually.h"

namespace tark::db {
namespace {

namespace fs = std::filesystem;

// Whether a thread of this process sleeps in a timed wait (the state a busy handler waits in).
bool sleeping_in_kernel(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return in >> nr && (nr == SYS_nanosleep || nr == SYS_clock_nanosleep);
}

const char* kSchema = R"(-- test schema
CREATE TABLE IF NOT EXISTS [item] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [name] TEXT,
  [n] INTEGER,
  [x] REAL,
  [note] TEXT
);

-- a comment between statements
CREATE INDEX IF NOT EXISTS [item_n] ON [item] ([n]);
)";

class SqliteDb : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tark-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        file_ = (dir_ / "test.db").string();
        pool_ = make_pool();
        apply_sqlite_schema(*pool_, kSchema);
    }
    void TearDown() override {
        pool_.reset();
        fs::remove_all(dir_);
    }
    std::unique_ptr<Pool> make_pool(PoolOptions opts = {}) {
        return std::make_unique<Pool>(connection_string("SQLite3", "", "", "", file_), Kind::Sqlite, opts);
    }
    int64_t count(Pool& p) {
        Rows r = p.query("select count(*) from [item]");
        EXPECT_TRUE(r.next());
        return r.i64(0);
    }

    fs::path dir_;
    std::string file_;
    std::unique_ptr<Pool> pool_;
};

TEST_F(SqliteDb, SchemaReappliesHarmlesslyAndTurnsOnWal) {
    EXPECT_NO_THROW(apply_sqlite_schema(*pool_, kSchema));
    Rows r = pool_->query("PRAGMA journal_mode");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), "wal");
}

TEST_F(SqliteDb, SettingsHoldingSemicolonsStillOpenTheConfiguredFile) {
    // The driver cuts every value at a ';': neither the password nor the user may cost it the file.
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"", "a;b"}, {"me;you", "pw"}, {"", "x;DATABASE=other.db"}, {"}{", ";{;}"}};
    int64_t n = 0;
    for (const auto& c : cases) {
        Pool p(sqlite_connection_string("SQLite3", "", c.user, c.password, file_), Kind::Sqlite);
        ASSERT_NO_THROW(p.exec("insert into [item] ([name]) values (?)", {std::string(c.password)})) << c.password;
        EXPECT_EQ(count(*pool_), ++n) << c.password;
    }
    EXPECT_FALSE(fs::exists("other.db"));
}

TEST_F(SqliteDb, FileReplacedUnderOpenConnectionsIsReopened) {
    std::vector<std::string> notices;
    apply_sqlite_schema(*pool_, kSchema, [&](const std::string& m) { notices.push_back(m); });
    pool_->exec("insert into [item] ([name]) values ('before')");
    const std::string copy = (dir_ / "copy.db").string();
    {
        // A connection still reading the old file when the copy arrives.
        Rows held = pool_->query("select [name] from [item]");
        ASSERT_TRUE(held.next());
        pool_->exec("vacuum into '" + copy + "'");
        fs::rename(copy, file_);
        // It must close before anything opens the new file; this thread would wait for itself.
        EXPECT_THROW(pool_->exec("insert into [item] ([name]) values ('lost')"), Error);
    }
    pool_->exec("insert into [item] ([name]) values ('after')");
    EXPECT_EQ(notices.size(), 1u);
    pool_.reset();  // the last connection checkpoints whatever file it has
    EXPECT_FALSE(fs::exists(file_ + "-wal"));

    auto fresh = make_pool();
    auto one = [&](const char* sql) {
        Rows r = fresh->query(sql);
        return r.next() ? r.text(0) : std::string("(no row)");
    };
    EXPECT_EQ(one("pragma quick_check"), "ok");
    EXPECT_EQ(one("select group_concat([name]) from [item]"), "before,after");
}

TEST_F(SqliteDb, ValuesRoundTripWithNullRules) {
    const std::string big = [] {
        std::string s;
        while (s.size() < 100 * 1024) s += "line 行 " + std::to_string(s.size()) + "\n";
        return s;
    }();
    const std::string chinese = "质量检验报告：合格（批次 A-01）";
    pool_->exec("insert into [item]([name],[n],[x],[note]) values(?,?,?,?)",
                {chinese, int64_t{5'000'000'000}, 2.5, big});
    pool_->exec("insert into [item]([name],[n],[x],[note]) values(?,?,?,?)",
                {Null{}, Null{}, Null{}, std::string("abc")});
    pool_->exec("insert into [item]([name],[n],[x],[note]) values(?,?,?,?)",
                {std::string(""), int32_t{-7}, Null{}, std::string(" 42 ")});

    Rows r = pool_->query("select [name],[n],[x],[note] from [item] order by [ID]");
    EXPECT_EQ(r.columns(), 4);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), chinese);
    EXPECT_THROW(r.i32(1), ScanError);  // 5e9 does not fit
    EXPECT_DOUBLE_EQ(r.f64(2), 2.5);
    EXPECT_EQ(r.text(3), big);

    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.opt_text(0), std::nullopt);
    EXPECT_THROW(r.i64(1), ScanError);
    EXPECT_EQ(r.opt_i64(2), std::nullopt);
    EXPECT_THROW(r.i64(3), ScanError);  // "abc" is no number

    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.text(0), "");
    EXPECT_EQ(r.i32(1), -7);
    EXPECT_THROW(r.f64(2), ScanError);
    EXPECT_EQ(r.i64(3), 42);
    EXPECT_FALSE(r.next());

    Rows big_int = pool_->query("select [n] from [item] where [n] > ?", {int64_t{4'000'000'000}});
    ASSERT_TRUE(big_int.next());
    EXPECT_EQ(big_int.i64(0), 5'000'000'000);
}

TEST_F(SqliteDb, ColumnsReadOnceAndInOrder) {
    pool_->exec("insert into [item]([name],[n]) values('a', 1)");
    Rows r = pool_->query("select [name],[n] from [item]");
    EXPECT_THROW(r.text(0), ScanError);  // before next()
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.i64(1), 1);
    EXPECT_THROW(r.text(0), ScanError);  // backwards
    EXPECT_THROW(r.i64(1), ScanError);   // twice
    EXPECT_THROW(r.text(2), ScanError);  // no such column
}

TEST_F(SqliteDb, ExecCountsAffectedRows) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pool_->exec("insert into [item]([n]) values(?)", {int32_t{i}}), 1);
    EXPECT_EQ(pool_->exec("update [item] set [name] = ? where [n] > ?", {std::string("x"), int32_t{9}}), 0);
    EXPECT_EQ(pool_->exec("update [item] set [name] = ? where [n] >= ?", {std::string("x"), int32_t{1}}), 2);
    EXPECT_EQ(pool_->exec("delete from [item]"), 3);
}

TEST_F(SqliteDb, StatementErrorsCarryDriverText) {
    struct Case {
        const char* sql;
        const char* text;
    } cases[] = {
        {"selec 1", "syntax error"},
        {"select * from [missing]", "no such table"},
    };
    for (const auto& c : cases) {
        try {
            pool_->query(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    // The failed statements gave their connections back.
    EXPECT_EQ(pool_->open_connections(), pool_->idle_connections());
}

TEST_F(SqliteDb, PagesFollowTheExclusionRule) {
    for (int i = 1; i <= 25; ++i)
        pool_->exec("insert into [item]([name],[n]) values(?,?)", {"r" + std::to_string(i), int32_t{i % 2}});
    auto ids = [&](int64_t index, int64_t count, bool asc, std::string_view where, const Params& wp) {
        Params p;
        std::string sql = pool_->dialect().page("[ID],[name]", "[item]", where, wp, index, count, asc, p);
        std::vector<int64_t> out;
        Rows r = pool_->query(sql, p);
        while (r.next()) {
            out.push_back(r.i64(0));
            EXPECT_EQ(r.text(1), "r" + std::to_string(out.back()));
        }
        return out;
    };
    // The reference: all matching ids in order, skip (index-1)*count, take count.
    auto model = [](int64_t index, int64_t count, bool asc, bool odd_only) {
        std::vector<int64_t> all;
        for (int i = 1; i <= 25; ++i)
            if (!odd_only || i % 2 == 1) all.push_back(i);
        if (!asc) std::reverse(all.begin(), all.end());
        std::vector<int64_t> out;
        for (int64_t k = (index - 1) * count; k < static_cast<int64_t>(all.size()) && k < index * count; ++k)
            out.push_back(all[k]);
        return out;
    };
    for (bool asc : {true, false}) {
        for (int64_t index = 1; index <= 3; ++index) {
            EXPECT_EQ(ids(index, 10, asc, "", {}), model(index, 10, asc, false)) << index << asc;
            EXPECT_EQ(ids(index, 5, asc, "[n] = ?", {int32_t{1}}), model(index, 5, asc, true)) << index << asc;
        }
    }
    EXPECT_EQ(ids(3, 10, true, "", {}).size(), 5u);
    EXPECT_TRUE(ids(1, 0, true, "", {}).empty());
    try {
        ids(0, 10, true, "", {});
        ADD_FAILURE() << "index 0 must fail";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kNegativeTopError);
    }

    Rows newest = pool_->query(pool_->dialect().newest_id("[item]"));
    ASSERT_TRUE(newest.next());
    EXPECT_EQ(newest.i64(0), 25);
}

TEST_F(SqliteDb, TransactionsCommitOrRollBack) {
    // One connection, so a missed autocommit restore would show on the next statement.
    auto one = make_pool({.max_open = 1, .max_idle = 1});
    {
        Tx tx = one->begin();
        tx.exec("insert into [item]([name]) values('kept')");
        Rows r = tx.query("select count(*) from [item]");
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.i64(0), 1);
        tx.commit();
    }
    {
        Tx tx = one->begin();
        tx.exec("insert into [item]([name]) values('dropped')");
    }
    one->exec("insert into [item]([name]) values('after')");
    // Seen from another connection: the commit and the autocommit insert, not the rolled-back one.
    Rows r = pool_->query("select [name] from [item] order by [ID]");
    std::vector<std::string> names;
    while (r.next()) names.push_back(r.text(0));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "after"}));
}

// Inside a transaction each text is prepared once, and a failed statement is prepared anew.
TEST_F(SqliteDb, TransactionsPrepareEachTextOnce) {
    pool_->exec(
        "CREATE TRIGGER [refuse] BEFORE INSERT ON [item] WHEN NEW.[n] < 0 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const char* insert = "insert into [item]([name],[n]) values(?,?)";
    const int64_t before = pool_->prepares();
    Tx tx = pool_->begin();
    for (int32_t i = 0; i < 50; ++i) tx.exec(insert, {std::string("row"), i});
    EXPECT_EQ(pool_->prepares() - before, 1);
    EXPECT_THROW(tx.exec(insert, {std::string("bad"), int32_t{-1}}), Error);
    tx.exec(insert, {std::string("good"), int32_t{50}});
    EXPECT_EQ(pool_->prepares() - before, 2);  // the failed statement was not kept
    tx.commit();
    EXPECT_EQ(count(*pool_), 51);
}

// Kept reads answer their rows on every run: the newest-id read of a bulk insert, run row after
// row, and a look-up with values; a read closed before its end is not reused half-way through.
TEST_F(SqliteDb, KeptReadsAnswerEveryRun) {
    Tx tx = pool_->begin();
    for (int32_t i = 1; i <= 5; ++i) {
        tx.exec("insert into [item]([name],[n]) values(?,?)", {std::string("row"), i});
        Rows newest = tx.query("SELECT [ID] FROM [item] order by ID desc limit 1");
        ASSERT_TRUE(newest.next()) << "run " << i;
        EXPECT_EQ(newest.i64(0), i);
        Rows look = tx.query("select [n] from [item] where [ID]=?", {int64_t{i}});
        ASSERT_TRUE(look.next()) << "run " << i;
        EXPECT_EQ(look.i64(0), i);
        Rows all = tx.query("select [n] from [item] order by [ID]");
        ASSERT_TRUE(all.next());
        EXPECT_EQ(all.i64(0), 1);  // left after its first row of i
    }
    const int64_t before = pool_->prepares();
    Rows again = tx.query("SELECT [ID] FROM [item] order by ID desc limit 1");
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.i64(0), 5);
    EXPECT_EQ(pool_->prepares(), before);  // kept, not prepared anew
    tx.commit();
}

// A streamed read answers what the same read answers by query(), whatever its values: text
// holding quotes and question marks, numbers, null, and placeholders beside quoted ones.
TEST_F(SqliteDb, StreamedReadsAnswerAsQueriesDo) {
    for (int32_t i = 0; i < 30; ++i)
        pool_->exec(
            "insert into [item]([name],[n],[x],[note]) values(?,?,?,?)",
            {std::string(i % 2 ? "it's?" : "plain"), i, i * 0.5, i % 3 ? Param(std::string("n?")) : Param(Null{})});
    struct Case {
        const char* sql;
        Params params;
    };
    const Case cases[] = {
        {"select [ID],[name] from [item] where [name]=? and [n]>=? order by [ID] desc",
         {std::string("it's?"), int64_t{7}}},
        {"select [ID],'?',[note] from [item] where [note]=? or [x]<? order by [ID]", {std::string("n?"), 3.0}},
        {"select [ID] from [item] where [note] is ? and [n]<>? order by [ID]", {Null{}, int32_t{3}}},
        {"select [ID] from [item] where [name] like ? escape '\\' order by [ID]", {std::string("it\\'s%")}},
    };
    auto all = [](Rows r) {
        std::vector<std::string> out;
        while (r.next()) {
            std::string row;
            for (int c = 0; c < r.columns(); ++c) row += r.text(c) + "|";
            out.push_back(row);
        }
        return out;
    };
    for (const auto& c : cases) {
        auto want = all(pool_->query(c.sql, c.params));
        EXPECT_FALSE(want.empty()) << c.sql;
        EXPECT_EQ(all(pool_->stream(c.sql, c.params)), want) << c.sql;
        EXPECT_EQ(all(pool_->stream(c.sql, c.params)), want) << c.sql << " (again)";
    }
    // A count of values that does not match the text is left to the driver, as query() leaves it.
    const Params extra{int32_t{1}, int32_t{2}};
    EXPECT_EQ(all(pool_->stream("select [ID] from [item] where [n]=?", extra)),
              all(pool_->query("select [ID] from [item] where [n]=?", extra)));
}

TEST_F(SqliteDb, TransactionsWaitForTheWriteLock) {
    auto a = make_pool({.max_open = 1, .max_idle = 1});
    auto b = make_pool({.max_open = 1, .max_idle = 1});
    pool_->exec("insert into [item]([name]) values('a1')");
    Tx first = a->begin();
    first.exec("insert into [item]([name]) values('a2')");
    std::atomic<pid_t> other_tid{0};
    std::thread other([&] {
        other_tid = static_cast<pid_t>(syscall(SYS_gettid));
        // Reads first, then writes: it must wait for the lock, not fail on a stale snapshot.
        Tx second = b->begin();
        Rows r = second.query("select count(*) from [item]");
        ASSERT_TRUE(r.next());
        second.exec("insert into [item]([name],[n]) values('b',?)", {r.i64(0)});
        second.commit();
    });
    // The other transaction is waiting once its thread sleeps in the driver's busy handler.
    EXPECT_TRUE(test::eventually([&] { return other_tid != 0 && sleeping_in_kernel(other_tid); }));
    first.commit();
    other.join();
    Rows r = pool_->query("select [n] from [item] where [name]='b'");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.i64(0), 2);
}

TEST_F(SqliteDb, ConcurrentWritersToOneFileAllSucceed) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                try {
                    pool_->exec("insert into [item]([name],[n]) values(?,?)", {std::string("w"), int32_t{t}});
                } catch (const Error&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count(*pool_), 500);
}

TEST_F(SqliteDb, PoolStaysWithinItsLimits) {
    std::mutex mu;
    std::condition_variable cv;
    int holders = 0, max_open = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 30; ++t) {
        threads.emplace_back([&] {
            Rows r = pool_->query("select 1");
            std::unique_lock lk(mu);
            ++holders;
            max_open = std::max(max_open, pool_->open_connections());
            cv.notify_all();
            // The first ten hold their connections until all ten are out at once.
            cv.wait(lk, [&] { return holders >= 10; });
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(max_open, 10);
    EXPECT_LE(pool_->idle_connections(), 5);
    EXPECT_EQ(pool_->open_connections(), pool_->idle_connections());
}

// With every connection taken, the one given back goes to the interactive thread waiting, though a
// bulk thread waited first.
TEST_F(SqliteDb, ConnectionGivenBackGoesToInteractiveWorkFirst) {
    auto pool = make_pool({.max_open = 1, .max_idle = 1});
    std::mutex mu;
    std::vector<std::string> order;
    auto reader = [&](const char* name, Lane lane) {
        return std::thread([&, name, lane] {
            set_lane(lane);
            Rows r = pool->query("select 1");
            std::lock_guard lk(mu);
            order.push_back(name);
        });
    };
    std::optional<Rows> held(pool->query("select 1"));
    std::thread bulk = reader("bulk", Lane::Bulk);
    ASSERT_TRUE(test::eventually([&] { return pool->waiting_for_connection() == 1; }));
    std::thread page = reader("page", Lane::Interactive);
    ASSERT_TRUE(test::eventually([&] { return pool->waiting_for_connection() == 2; }));
    EXPECT_TRUE(interactive_waiting());
    held.reset();
    page.join();
    bulk.join();
    EXPECT_EQ(order, (std::vector<std::string>{"page", "bulk"}));
    EXPECT_FALSE(interactive_waiting());
}

TEST_F(SqliteDb, ThreadsReadingRowsWhileRunningAnotherStatementNeverDeadlock) {
    // Every connection is held by a thread that reads rows and, inside that loop, runs a second
    // statement: waiting for a free connection there would wait forever.
    auto p = make_pool({.max_open = 2, .max_idle = 2});
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            Rows outer = p->query("select 1 union all select 2");
            while (outer.next()) {
                Rows inner = p->query("select 3");
                ASSERT_TRUE(inner.next());
            }
            ++done;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(done, 8);
    EXPECT_LE(p->idle_connections(), 2);
}

TEST_F(SqliteDb, RowsHoldTheirConnection) {
    auto p = make_pool();
    EXPECT_EQ(p->open_connections(), 0);  // nothing connects before the first statement
    {
        Rows r = p->query("select 1");
        EXPECT_EQ(p->open_connections(), 1);
        EXPECT_EQ(p->idle_connections(), 0);
        Rows moved = std::move(r);
        EXPECT_EQ(p->idle_connections(), 0);
    }
    EXPECT_EQ(p->idle_connections(), 1);
}

// Statements stay prepared on their connection from one use to the next, in transactions and out
// of them, and a kept one answers as a fresh one does: after another connection changed the schema
// under it, after a read left before its end, and when the change makes it fail.
TEST_F(SqliteDb, StatementsStayPreparedAcrossUsesAndAnswerAsFreshOnes) {
    auto p = make_pool({.max_open = 1, .max_idle = 1});
    const char* insert = "insert into [item]([name],[n]) values(?,?)";
    for (int32_t i = 1; i <= 5; ++i) p->exec(insert, {"r" + std::to_string(i), i});
    const char* look = "select [ID],[name] from [item] where [n]>=? order by [ID]";
    auto names = [&](Statements& on, int32_t from) {
        Rows r = on.query(look, {from});
        std::vector<std::string> out;
        while (r.next()) {
            r.i64(0);
            out.push_back(r.text(1));
        }
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(*p, 4), (Names{"r4", "r5"}));
    const int64_t before = p->prepares();
    EXPECT_EQ(names(*p, 5), (Names{"r5"}));
    {
        Tx tx = p->begin();
        EXPECT_EQ(names(tx, 1).size(), 5u);
        tx.exec(insert, {std::string("r6"), int32_t{6}});
        tx.commit();
    }
    p->exec(insert, {std::string("r7"), int32_t{7}});
    EXPECT_EQ(p->prepares(), before);

    // Another connection changes the schema under the kept statements.
    pool_->exec("create index [item_name] on [item]([name])");
    pool_->exec("alter table [item] add column [extra] text");
    pool_->exec("create trigger [noted] after insert on [item] begin select 1; end");
    EXPECT_EQ(names(*p, 6), (Names{"r6", "r7"}));
    {
        Rows r = p->query(look, {int32_t{1}});
        EXPECT_EQ(r.columns(), 2);
        ASSERT_TRUE(r.next());  // left after its first row
    }
    EXPECT_EQ(names(*p, 1).size(), 7u);
    const char* newest = "select [name] from [item] order by [ID] desc";  // no values: stepped through
    for (int run = 0; run < 3; ++run) {
        Rows r = p->query(newest);
        ASSERT_TRUE(r.next()) << run;
        EXPECT_EQ(r.text(0), "r7");
    }

    // A change that makes it fail: the same failure as a fresh statement's, and it is not kept.
    pool_->exec("alter table [item] rename column [name] to [gone]");
    std::string kept, fresh;
    try {
        names(*p, 1);
    } catch (const Error& e) {
        kept = e.what();
    }
    try {
        pool_->query(look, {int32_t{1}});
    } catch (const Error& e) {
        fresh = e.what();
    }
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(kept, fresh);
    pool_->exec("alter table [item] rename column [gone] to [name]");
    const int64_t again = p->prepares();
    EXPECT_EQ(names(*p, 7), (Names{"r7"}));
    EXPECT_EQ(p->prepares(), again + 1);
}

// Another program holding the file's write lock (the sqlite3 shell left in BEGIN IMMEDIATE): a
// write fails with "database is locked" once its limit has passed, and so do the writes queued
// behind it, nothing of any of them written; reads go on, and writes succeed once it lets go.
TEST_F(SqliteDb, WritesFailWithinTheLimitWhileAnotherProgramHoldsTheFile) {
    auto p = make_pool({.busy_timeout = std::chrono::milliseconds(300)});
    p->exec("insert into [item]([name]) values('before')");
    auto other = make_pool();
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, done = false;
    std::thread holder([&] {
        Tx held = other->begin();
        held.exec("insert into [item]([name]) values('held')");
        std::unique_lock lk(mu);
        holding = true;
        cv.notify_all();
        // Let go after a minute at the latest, so that writes waiting without a limit show as
        // failed expectations rather than as a test that never ends.
        cv.wait_for(lk, std::chrono::seconds(60), [&] { return done; });
        lk.unlock();
        held.commit();
    });
    {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return holding; });
    }
    std::atomic<int> locked{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            try {
                if (t == 0) {
                    Tx tx = p->begin();
                    tx.exec("insert into [item]([name]) values('tx')");
                    tx.commit();
                } else {
                    p->exec("insert into [item]([name]) values('w')");
                }
            } catch (const Error& e) {
                if (std::string(e.what()).find("database is locked") != std::string::npos) ++locked;
            }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(locked, 4);
    EXPECT_EQ(count(*p), 1);
    {
        std::lock_guard lk(mu);
        done = true;
    }
    cv.notify_all();
    holder.join();
    p->exec("insert into [item]([name]) values('after')");
    EXPECT_EQ(count(*p), 3);
}

// A log grown while a long read held it is cut back to its bound once the read ends, at the
// writes that follow.
TEST_F(SqliteDb, TheLogShrinksToItsBoundOnceALongReadLetsGo) {
    constexpr int64_t kBound = 256 << 10;
    auto p = make_pool({.wal_size_limit = kBound});
    auto reading = make_pool();
    for (int i = 0; i < 3; ++i) p->exec("insert into [item]([name]) values('old')");
    auto log_size = [&] {
        std::error_code ec;
        const auto n = fs::file_size(file_ + "-wal", ec);
        return ec ? int64_t{0} : static_cast<int64_t>(n);
    };
    {
        // Stepped through (no values), so it holds its view of the file until it ends.
        Rows reader = reading->query("select [ID] from [item] order by [ID]");
        ASSERT_TRUE(reader.next());
        for (int batch = 0; batch < 20; ++batch) {
            Tx tx = p->begin();
            for (int i = 0; i < 100; ++i) tx.exec("insert into [item]([note]) values(?)", {std::string(2000, 'x')});
            tx.commit();
        }
        EXPECT_GT(log_size(), 4 * kBound);
    }
    EXPECT_TRUE(test::eventually([&] {
        p->exec("insert into [item]([name]) values('after')");
        return log_size() <= kBound;
    })) << log_size();
}

TEST(DbPool, UnreachableDriverFailsEveryStatementWithoutUsingUpSlots) {
    Pool p(connection_string("NoSuchDriver", "nowhere", "u", "secret", "db"), Kind::SqlServer);
    for (int i = 0; i < 20; ++i) {
        EXPECT_THROW(p.query("select 1"), Error);
        EXPECT_THROW(p.exec("delete from [t]"), Error);
    }
    EXPECT_THROW(p.begin(), Error);
    EXPECT_EQ(p.open_connections(), 0);
    try {
        p.query("select 1");
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("NoSuchDriver"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

}  // namespace
}  // namespace tark::db
