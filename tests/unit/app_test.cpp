// The connection the settings name, in the form of their driver.
#include <gtest/gtest.h>

#include "app.h"
#include "platform/settings.h"

namespace tark::db {
namespace {

TEST(DbConnectionString, SettingsChooseTheFormOfTheirDriver) {
    Settings s;
    s.set("user", "me;you");
    s.set("password", "a;DATABASE=x.db");
    s.set("database", "tark.db");
    s.set("driver", "SQLite3");
    // A relative database name is joined to the program directory in the SQLite form. Values
    // containing ';' are wrapped in braces, so the password's DATABASE=x.db stays inside PWD.
    auto lite = db_config(s, "/opt/tark");
    EXPECT_EQ(lite.connection,
              "driver={SQLite3};DATABASE=/opt/tark/tark.db;StepAPI=1;SERVER=;UID={me;you};PWD={a;DATABASE=x.db}");
    // The display form must not contain the password.
    EXPECT_EQ(lite.display.find("x.db"), std::string::npos);
    s.set("driver", "SQL Server");
    // The SQL Server form keeps the database name unjoined and places it last.
    EXPECT_EQ(db_config(s, "/opt/tark").connection,
              "driver={SQL Server};SERVER=;UID={me;you};PWD={a;DATABASE=x.db};DATABASE=tark.db");
}

}  // namespace
}  // namespace tark::db
