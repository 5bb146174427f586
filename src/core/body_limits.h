#pragma once
// The request-body limits, in one place: the server refuses larger bodies with 413 before reading
// them, and what a request may decode from its body is sized from them.
#include <cstdint>

namespace tark {

// Every route but those below takes a small JSON text.
constexpr uint64_t kJsonBodyLimit = 16ull << 20;
// Imports, uploads and report submissions carry whole files or tables.
constexpr uint64_t kBulkBodyLimit = 128ull << 20;

}  // namespace tark
