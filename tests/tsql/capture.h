#pragma once
// What the db layer sends, seen from inside a test program (see platform/db/observe.h).
#include <cstddef>
#include <string>
#include <vector>

namespace tark::test {

struct SeenStatement {
    std::string sql;
    std::size_t params = 0;
};

// Collects the statements that this process's pools run while it lives.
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
