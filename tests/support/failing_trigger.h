#pragma once
// Statements made to fail on a test server's database, for the rules of the routes that write many
// rows: a trigger that raises when its condition holds. ABORT undoes the one statement; ROLLBACK
// also ends the transaction the statement ran in, as a full disk or an I/O error does.
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/test_app.h"

namespace tark::test {

enum class Raise { Abort, Rollback };

inline const char* raise_name(Raise r) { return r == Raise::Abort ? "ABORT" : "ROLLBACK"; }

// A trigger on the database of `app` from construction to destruction: BEFORE `event` (such as
// "UPDATE ON [plan]") WHEN `when`, raising `message`. Give each one a message of its own, so that
// its log line can be told from those of other cases.
class FailingTrigger {
public:
    FailingTrigger(TestApp& app, std::string_view event, std::string_view when, Raise raise, std::string message)
        : app_(app), message_(std::move(message)) {
        app_.db().exec("CREATE TRIGGER [failing_statement] BEFORE " + std::string(event) + " WHEN " +
                       std::string(when) + " BEGIN SELECT RAISE(" + raise_name(raise) + ", '" + message_ + "'); END");
    }
    ~FailingTrigger() { app_.db().exec("DROP TRIGGER IF EXISTS [failing_statement]"); }
    FailingTrigger(const FailingTrigger&) = delete;
    FailingTrigger& operator=(const FailingTrigger&) = delete;
    const std::string& message() const { return message_; }

private:
    TestApp& app_;
    std::string message_;
};

// How many lines of `text` hold every one of `needles`.
inline size_t lines_with(std::string_view text, std::initializer_list<std::string_view> needles) {
    size_t n = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        bool all = true;
        for (auto needle : needles) all = all && line.find(needle) != std::string_view::npos;
        if (all) ++n;
        start = end + 1;
    }
    return n;
}

}  // namespace tark::test
