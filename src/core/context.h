#pragma once
// What handlers and background loops share, owned by App and handed to them by reference.
#include <chrono>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/log.h"

namespace tark {
namespace db {
class Pool;
}
struct BasicDataState;
struct TasksState;
struct InspectionState;
}  // namespace tark

namespace tark::core {

class SessionTable;

struct Context {
    const Clock* clock = nullptr;
    Log* log = nullptr;
    db::Pool* db = nullptr;
    // The program directory (modelePath): the executable's directory, or the test's directory.
    std::string program_dir;
    SessionTable* sessions = nullptr;
    BasicDataState* basic = nullptr;
    TasksState* tasks = nullptr;
    InspectionState* inspection = nullptr;

    // How long the background loops wait when their queue is empty (tests shorten these).
    struct Idle {
        std::chrono::milliseconds messages{5000};    // the task-message loop
        std::chrono::milliseconds file_cache{5000};  // the program-file cache loop
        std::chrono::milliseconds inspection{1000};  // the PDF loop and the two history writers
    } idle;

    const Clock& now_clock() const { return *clock; }
    std::string dir(const char* sub) const { return program_dir + "/" + sub; }
};

}  // namespace tark::core
