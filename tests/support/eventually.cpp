/*
 * Calls `done` every 5 ms until the deadline, then once more, so a condition that turns true right
 * at the limit still counts.
 */
#include "support/eventually.h"

#include <thread>

namespace tark::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace tark::test
