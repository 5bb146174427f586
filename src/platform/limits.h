#pragma once
// The sizes a client can meet, defined once: the route table gives bulk routes the bulk body limit
// and every other route the plain one, and the JSON decoder bounds what one body may become.
#include <cstdint>

namespace tark::limits {

inline constexpr uint64_t kMiB = 1ull << 20;

// Imports, uploads and report submissions.
inline constexpr uint64_t kBulkBody = 128 * kMiB;
// Every other route.
inline constexpr uint64_t kPlainBody = 16 * kMiB;

// What decoding one JSON body may allocate, the parsed document and the records made from it
// together. Decoded, a body grows many times over (a record sent as "{}" is kilobytes in memory),
// so the body limits alone bound nothing; twice the bulk limit leaves room for imports of tens of
// thousands of full task rows.
inline constexpr uint64_t kDecodeBound = 2 * kBulkBody;

}  // namespace tark::limits
