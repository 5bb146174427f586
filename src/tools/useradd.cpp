// tark-useradd USER: adds an administrator of production to the database the settings name, or
// gives an existing user a new password. The password is asked for twice on the terminal, or read
// as the first line of standard input when that is not a terminal. A new installation has no
// users; this makes the first.
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "ModulePath/ModulePath.h"
#include "app.h"
#include "core/passwords.h"
#include "core/users_info.h"
#include "platform/db/db.h"

namespace {

constexpr const char* kUsage =
    "usage: tark-useradd USERNAME\n"
    "Adds USERNAME as an administrator of production to the database that conf/app.conf names,\n"
    "or sets a new password for a user of that name. The password is asked for twice on the\n"
    "terminal, or read as the first line of standard input when that is not a terminal.\n";

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

// One line of standard input; on a terminal after `prompt` (on standard error) and without echo.
std::string read_line(const char* prompt) {
    termios old{};
    bool tty = stdin_is_terminal() && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        // Echo goes off before the prompt shows: a password typed the moment it appears is not
        // shown either.
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::cerr << prompt << std::flush;
    }
    std::string pw;
    std::getline(std::cin, pw);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << "\n";
    }
    return pw;
}

// The password: typed twice on a terminal (nullopt when the two differ), else the first line.
std::optional<std::string> read_password(bool exists) {
    std::string pw = read_line(exists ? "new password: " : "password: ");
    if (!stdin_is_terminal() || pw.empty()) return pw;
    if (read_line("the same password again: ") != pw) return std::nullopt;
    return pw;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string name = argc == 2 ? argv[1] : "";
    if (name == "--help" || name == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 2 || name.empty() || name[0] == '-') {
        if (!name.empty() && name[0] == '-') std::cerr << "tark-useradd: unknown option " << name << "\n";
        std::cerr << kUsage;
        return 2;
    }
    try {
        auto settings = tark::Settings::load(fs::current_path(), fs::path(argv[0]).parent_path());
        auto cfg = tark::db_config(settings, tark::GetModuleCurrentPath());
        std::string schema_error;
        auto pool = tark::open_pool(cfg, &schema_error);
        if (auto problems = tark::database_problems(cfg, *pool, schema_error); !problems.empty()) {
            for (const auto& line : problems) std::cerr << line << "\n";
            return 1;
        }

        std::optional<int64_t> id;
        {
            auto found = pool->query("select [ID] from [user] where [username]=?", {name});
            if (found.next()) id = found.i64(0);
        }
        const bool exists = id.has_value();
        std::optional<std::string> typed = read_password(exists);
        if (!typed) {
            std::cerr << "the passwords do not match; nothing is changed\n";
            return 1;
        }
        const std::string pw = *typed;
        if (pw.empty()) {
            std::cerr << "an empty password is not accepted\n";
            return 1;
        }
        // An existing name gets the new password and keeps its role: the way back in when the last
        // administrator's password is lost.
        if (exists) {
            pool->exec("update [user] set [password]=? where [ID]=?", {tark::core::hash_password(pw), *id});
            std::cout << "password of " << name << " changed\n";
            return 0;
        }
        pool->exec(
            "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) "
            "values (?,?,?,?,?,?,?)",
            {name, tark::core::hash_password(pw), std::string("管理员"), int32_t{1}, std::string("生产"), int32_t{1},
             std::string(tark::core::kActiveState)});
        std::cout << "user " << name << " created\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
