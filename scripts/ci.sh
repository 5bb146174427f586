#!/usr/bin/env bash
# What CI runs beside the README's test command: the unit and API tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer (build-asan/), and every libFuzzer target for a bounded time over
# its seed corpus (build-fuzz/, clang). Warnings are errors in both builds; any finding fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
WITH_FUZZ=1 "$root/scripts/setup.sh"

asan=${ASAN_BUILD_DIR:-$root/build-asan}
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARK_SANITIZE=address,undefined -DTARK_WERROR=ON >/dev/null
cmake --build "$asan" -j "$jobs" --target unit_tests api_tests
# The binary's own tests (e2e, the companion command) and the T-SQL collection, which runs the API
# suite again in the other dialect, belong to the normal build.
(cd "$asan" && ctest --output-on-failure -j "$jobs" -E '^(e2e_binary|tsql_check|useradd_tool)$')

fuzz=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DTARK_WERROR=ON -DFUZZ_SECONDS="${FUZZ_SECONDS:-30}" >/dev/null
cmake --build "$fuzz" -j "$jobs" --target fuzz
(cd "$fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
