// The embedded database restored under a running server: with SQLite's own restore, or by a copy
// moved over the file while the pool's connections are open on it, beside the write-ahead log the
// old file leaves at the path. Writes answered as done must be in the file at the path, that file
// must stay intact, and a file the server cannot use is refused with the reason told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/accounts.h"
#include "support/json_view.h"
#include "support/scratch_disk.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;
namespace fs = std::filesystem;

namespace {

// Output of the sqlite3 shell for `sql` on `file`, as another process sees the file.
std::string shell(const std::string& file, const std::string& sql) {
    const std::string cmd = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p) return "(popen failed)";
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
    return out;
}

// Descriptors of this process still open on `path` after it was unlinked or replaced.
int open_on_removed(const std::string& path) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == path + " (deleted)") ++n;
    }
    return n;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Products `prefix`-1 .. `prefix`-n in one import; answers its `r`.
int64_t import_products(TestApp& app, const Caller& boss, const std::string& prefix, int n) {
    std::string data;
    for (int i = 1; i <= n; ++i)
        data += std::string(data.empty() ? "" : ",") + "{\"p_id\":\"" + prefix + "-" + std::to_string(i) +
                "\",\"p_name\":\"轴承座" + std::string(200, 'x') + "\"}";
    return J(app.post("/ptark/import_p", boss.body("\"data\":[" + data + "]")).body)["r"].num();
}

// How many products the server lists (none when the list fails).
int64_t listed_products(TestApp& app, const Caller& boss) {
    return J(app.post("/ptark/get_p", boss.body("\"index\":1,\"count\":10")).body)["total"].num();
}

class Restore {
public:
    Restore() : boss_(admin(app_)), db_(app_.dir() + "/tark.db"), backup_(app_.dir() + "/backup.db") {}
    TestApp& app() { return app_; }
    const std::string& db() const { return db_; }
    const std::string& backup() const { return backup_; }

    // Products `prefix`-1 .. `prefix`-n in one import; answers its `r`.
    int64_t import(const std::string& prefix, int n) { return import_products(app_, boss_, prefix, n); }
    int64_t listed() { return listed_products(app_, boss_); }
    // A backup taken as the administrator does, of 300 products, and 1,500 written after it: they
    // sit in the write-ahead log beside the file, where a restore must not apply them.
    void back_up_and_write_on() {
        ASSERT_EQ(import("B", 300), 0);
        ASSERT_EQ(shell(db_, ".backup '" + backup_ + "'"), "");
        ASSERT_EQ(import("W", 1500), 0);
        ASSERT_EQ(listed(), 1800);
        struct stat st {};
        ASSERT_EQ(::stat((db_ + "-wal").c_str(), &st), 0);
        ASSERT_GT(st.st_size, 0);
    }
    // A copy of the backup moved over the file, as `mv` does.
    void move_copy_in() {
        fs::copy_file(backup_, db_ + ".new");
        fs::rename(db_ + ".new", db_);
    }

private:
    TestApp app_;
    Caller boss_;
    std::string db_, backup_;
};

TEST(DatabaseFile, RestoredUnderTheRunningServerTakesTheNextWritesIntact) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved over the file" : ".restore");
        Restore r;
        ASSERT_NO_FATAL_FAILURE(r.back_up_and_write_on());
        if (moved) {
            r.move_copy_in();
        } else {
            ASSERT_EQ(shell(r.db(), ".restore '" + r.backup() + "'"), "");
        }
        EXPECT_EQ(r.listed(), 300);
        EXPECT_EQ(r.import("R", 2), 0);
        EXPECT_EQ(r.listed(), 302);

        // Another process sees what the server answered, in a file without a fault.
        EXPECT_EQ(shell(r.db(), "pragma integrity_check"), "ok\n");
        EXPECT_EQ(shell(r.db(), "select count(*), sum([p_id] like 'R-%') from [sap]"), "302|2\n");
        // A checkpoint by another process moves what the log holds into the file; writes that went
        // to the old file, or a log of the old file left at the path, would land there as pages of
        // another database.
        shell(r.db(), "pragma wal_checkpoint");
        EXPECT_EQ(shell(r.db(), "pragma integrity_check"), "ok\n");
        EXPECT_EQ(open_on_removed(r.db()), 0);
        EXPECT_EQ(r.app().log_text().find("was replaced") != std::string::npos, moved);
    }
}

// A log of the old file that the pool cannot empty stays at the path (here a copy of it, as a
// copy of the whole data directory would bring): the server opens nothing beside it, answers every
// statement with its failure reply and says why once, until the two side files are gone.
TEST(DatabaseFile, ReplacedBesideALogNotItsOwnIsRefusedUntilTheLogIsGone) {
    Restore r;
    ASSERT_NO_FATAL_FAILURE(r.back_up_and_write_on());
    const std::string wal = r.db() + "-wal", shm = r.db() + "-shm";
    fs::copy_file(wal, wal + ".copy");
    r.move_copy_in();
    fs::rename(wal + ".copy", wal);

    testing::internal::CaptureStderr();
    EXPECT_EQ(r.import("R", 1), -1);
    EXPECT_EQ(r.listed(), 0);
    EXPECT_EQ(r.import("R", 1), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told =
        "the database file " + r.db() + " was replaced beside the write-ahead log of the file it replaced";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    const std::string log = r.app().log_text();
    EXPECT_EQ(count(log, told), 1u) << log;
    EXPECT_NE(log.find("lies beside the write-ahead log of the file it replaced"), std::string::npos);

    // What the administrator is told to do; the file at the path was left as it came.
    fs::remove(wal);
    fs::remove(shm);
    EXPECT_EQ(shell(r.db(), "pragma integrity_check"), "ok\n");
    EXPECT_EQ(r.import("R", 1), 0);
    EXPECT_EQ(r.listed(), 301);
    EXPECT_EQ(shell(r.db(), "pragma integrity_check"), "ok\n");
}

// Sets or clears the immutable flag of `path` from a child process: opening the file here and
// closing it again would drop the locks this process's connections hold on it.
bool set_immutable(const std::string& path, bool on) {
    const char* name = path.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How the test keeps this process from writing the file moved in. Root writes whatever the mode
// bits say: as root the file is made immutable, or where the file system keeps no such flag, put
// under a read-only bind mount in a mount namespace of the test's own.
enum class Unwritable { ModeBits, Immutable, ReadOnlyMount };

// A file moved in that this process may not write, as one moved in by root is for the service's
// user: reads go on, every write fails, and the first refused write names the file and why.
TEST(DatabaseFile, AFileTheServerCannotWriteIsNamedAtTheFirstRefusedWrite) {
    Unwritable how = Unwritable::ModeBits;
    if (::geteuid() == 0) {
        const std::string probe_dir = make_temp_dir("immutable"), probe = probe_dir + "/probe";
        write_file(probe, "x");
        const bool immutable = set_immutable(probe, true) && set_immutable(probe, false);
        fs::remove_all(probe_dir);
        how = immutable ? Unwritable::Immutable : Unwritable::ReadOnlyMount;
        if (!immutable) {
            try {
                enter_private_mount_namespace();
            } catch (const std::exception& e) {
                GTEST_SKIP() << "as root, the file is made immutable or read-only by a bind mount, and here the file "
                                "system keeps no immutable flag and "
                             << e.what();
            }
        }
    }
    Restore r;  // after the namespace is entered, so the server's threads see the mount
    ASSERT_NO_FATAL_FAILURE(r.back_up_and_write_on());
    struct Undo {
        std::string path;
        Unwritable how;
        ~Undo() {
            if (how == Unwritable::Immutable) set_immutable(path, false);
            if (how == Unwritable::ReadOnlyMount) ::umount2(path.c_str(), MNT_DETACH);
        }
    } undo{r.db(), Unwritable::ModeBits};
    std::string why;
    switch (how) {
        case Unwritable::ModeBits:
            fs::copy_file(r.backup(), r.db() + ".new");
            fs::permissions(r.db() + ".new", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            fs::rename(r.db() + ".new", r.db());
            why = "it belongs to ";
            break;
        case Unwritable::Immutable:
            // Set before the server opens the file, so nothing of it is open here yet.
            r.move_copy_in();
            ASSERT_TRUE(set_immutable(r.db(), true));
            undo.how = how;
            why = "it is marked immutable";
            break;
        case Unwritable::ReadOnlyMount:
            r.move_copy_in();
            ASSERT_EQ(::mount(r.db().c_str(), r.db().c_str(), nullptr, MS_BIND, nullptr), 0);
            undo.how = how;
            ASSERT_EQ(::mount(nullptr, r.db().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
            why = "it lies on a read-only file system";
            break;
    }

    EXPECT_EQ(r.listed(), 300);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.import("R", 1), -1);
    EXPECT_EQ(r.import("R", 1), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told = "writes to the database are refused: " + r.db() + " is not writable by ";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    const std::string log = r.app().log_text();
    EXPECT_EQ(count(log, told), 1u) << log;
    EXPECT_NE(log.find(why, log.find(told)), std::string::npos) << log;
    EXPECT_NE(log.find("attempt to write a readonly database"), std::string::npos);
    EXPECT_EQ(r.listed(), 300);
}

// Another program holding the database's write lock (the sqlite3 shell left in BEGIN IMMEDIATE, a
// backup tool): each write answers its failure reply once the limit has passed, the administrator
// is told once why, nothing of the writes is there, lists go on, and writes succeed again once it
// lets go. (The pool's tests show the writes queued behind a waiting one failing with it.)
// Whether the suite runs in the SQL Server dialect (tests/tsql), where the embedded file's limits
// are not the pool's: a write there would wait for the lock as long as the driver likes.
bool sql_server_dialect() {
    const char* driver = std::getenv("TARK_TEST_DRIVER");
    return driver && *driver;
}

TEST(DatabaseFile, WritesBehindAnotherProgramsLockFailWithinTheLimit) {
    if (sql_server_dialect()) GTEST_SKIP() << "the lock and its limit are the embedded database's";
    TestApp app({.busy_timeout = std::chrono::milliseconds(300)});
    const Caller boss = admin(app);
    const std::string file = app.dir() + "/tark.db";
    ASSERT_EQ(import_products(app, boss, "A", 1), 0);
    db::Pool other(db::connection_string("SQLite3", "", "", "", file), db::Kind::Sqlite);
    auto held = std::make_unique<db::Tx>(other.begin());

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(import_products(app, boss, "W" + std::to_string(i), 3), -1) << i;
    EXPECT_EQ(listed_products(app, boss), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told = "writes to the database fail: another program holds " + file + " locked for writing";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    EXPECT_NE(err.find("within 300 ms fails"), std::string::npos) << err;
    const std::string log = app.log_text();
    EXPECT_EQ(count(log, told), 1u) << log;
    EXPECT_EQ(count(log, "import_p Exec Error: [HY000] [SQLite]database is locked (5)"), 3u) << log;

    held->commit();
    held.reset();
    EXPECT_EQ(import_products(app, boss, "B", 2), 0);
    EXPECT_EQ(listed_products(app, boss), 3);
    EXPECT_EQ(shell(file, "select count(*) from [sap]"), "3\n");
    // Held again after writes went through: told again.
    held = std::make_unique<db::Tx>(other.begin());
    testing::internal::CaptureStderr();
    EXPECT_EQ(import_products(app, boss, "Y", 1), -1);
    testing::internal::GetCapturedStderr();
    held.reset();
    EXPECT_EQ(count(app.log_text(), told), 2u);
}

// The database's folder read-only for a while, as a folder under a read-only bind mount is: the
// connections opened meanwhile are read-only for good, and a write on one answers its failure
// reply; once the folder is writable again every write succeeds without a restart, on whichever
// connection of the pool it runs.
TEST(DatabaseFile, WritesSucceedAgainOnceAFolderThatWasReadOnlyIsWritable) {
    if (sql_server_dialect()) GTEST_SKIP() << "a read-only file is the embedded database's";
    try {
        enter_private_mount_namespace();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the folder is made read-only by a bind mount in a mount namespace of the test's own, and "
                     << e.what();
    }
    const std::string folder = make_temp_dir("read-only-folder");
    struct Undo {
        std::string folder;
        bool mounted = false;
        void writable() {
            if (std::exchange(mounted, false)) ::umount2(folder.c_str(), MNT_DETACH);
        }
        ~Undo() {
            writable();
            fs::remove_all(folder);
        }
    } undo{folder};
    TestApp app({.database = folder + "/tark.db"});
    const Caller boss = admin(app);
    ASSERT_EQ(import_products(app, boss, "A", 1), 0);
    db::Pool& pool = app.db();
    const int before = pool.open_connections();

    // Read-only from now on for what opens the folder's files; the open ones keep writing.
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    undo.mounted = true;
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    {
        // Every connection taken at once and three more, so that three are opened now. The pool
        // hands out the last one given back first: the write below runs on one opened read-only.
        std::vector<db::Rows> held;
        for (int i = 0; i < before + 3; ++i) held.push_back(pool.query("select count(*) from [sap]"));
        ASSERT_GE(pool.open_connections(), before + 3);
        while (!held.empty()) held.erase(held.begin());
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(import_products(app, boss, "R", 1), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("it lies on a read-only file system; they succeed again once it is writable"), std::string::npos)
        << err;
    EXPECT_NE(app.log_text().find("attempt to write a readonly database"), std::string::npos);

    undo.writable();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(import_products(app, boss, "S" + std::to_string(i), 1), 0) << i;
    EXPECT_EQ(listed_products(app, boss), 13);
    EXPECT_EQ(shell(folder + "/tark.db", "pragma integrity_check"), "ok\n");
}

}  // namespace
