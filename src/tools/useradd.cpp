// tark-useradd USER: adds an administrator of production to the database the settings name, or
// gives an existing user a new password. The password is asked for on the terminal, or read as the
// first line of standard input when that is not a terminal. A new installation has no users; this
// makes the first.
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

std::string read_password(const char* prompt) {
    termios old{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        std::cerr << prompt << std::flush;
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string pw;
    std::getline(std::cin, pw);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << "\n";
    }
    return pw;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2 || std::string(argv[1]).empty()) {
        std::cerr << "usage: tark-useradd USERNAME   (the password is read from the terminal or standard input)\n";
        return 2;
    }
    const std::string name = argv[1];
    try {
        auto settings = tark::Settings::load(fs::current_path(), fs::path(argv[0]).parent_path());
        auto cfg = tark::db_config(settings, tark::GetModuleCurrentPath());
        std::string schema_error;
        auto pool = tark::open_pool(cfg, &schema_error);
        if (!schema_error.empty()) std::cerr << "schema: " << schema_error << "\n";

        std::optional<int64_t> id;
        {
            auto found = pool->query("select [ID] from [user] where [username]=?", {name});
            if (found.next()) id = found.i64(0);
        }
        const bool exists = id.has_value();
        std::string pw = read_password(exists ? "new password: " : "password: ");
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
