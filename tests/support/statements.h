#pragma once
// What the server's pool sends, seen from inside a test program (see db::PoolOptions::observer).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"

namespace tark::test {

struct SeenStatement {
    std::string sql;
    std::size_t params = 0;
    std::vector<int16_t> sql_types;  // the ODBC SQL type each value is bound as
};

// The observer TestApp gives its server's pool: it feeds every StatementWatch and, for the T-SQL
// check, the capture file (statements.cpp). `sqlserver`: the pool speaks the SQL Server dialect.
db::StatementObserver statement_observer(bool sqlserver);

// Collects the statements that the servers of this process's TestApps send while it lives.
class StatementWatch {
public:
    StatementWatch();
    ~StatementWatch();
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;
    std::vector<SeenStatement> seen() const;

private:
    friend void observe(const SeenStatement&);
    std::vector<SeenStatement> seen_;
};

}  // namespace tark::test
