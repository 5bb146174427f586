#pragma once
// Accounts for API tests: user rows written straight into the database, and logged-in callers.
#include <string>

#include "support/test_app.h"

namespace tark::test {

struct Caller {
    std::string user;
    std::string uuid;
    // {"opuser":..,"opuser_uuid":..} merged in front of `rest` (a JSON object body without braces).
    std::string body(const std::string& rest = "") const;
};

struct UserRow {
    std::string username;
    std::string password = "pw";
    std::string role_name = "普通";
    int role_id = 2;
    std::string department = "生产";
    int department_id = 1;
    std::string state = "状态1";
};

// Inserts a `user` row (the password stored as its hash). Answers its ID.
int64_t add_user_row(TestApp& app, const UserRow& u);
// Logs in through /ptark/login; fails the test unless r is 0.
Caller login(TestApp& app, const std::string& user, const std::string& password = "pw");
// An administrator of production ("admin"), added and logged in.
Caller admin(TestApp& app);
// A plain user of production, added and logged in.
Caller member(TestApp& app, const std::string& name = "worker", int department_id = 1,
              const std::string& department = "生产");

}  // namespace tark::test
