#pragma once
// Waits for something another thread makes true (a background loop's row, a file, a cache entry)
// by looking at it again and again; the deadline is generous so a busy or sanitized machine
// never turns a slow pass into a failure.
#include <chrono>
#include <functional>

namespace tark::test {

// True as soon as `done` holds; false when it still does not after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tark::test
