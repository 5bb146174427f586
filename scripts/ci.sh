#!/usr/bin/env bash
# What CI runs beside the README's test command: one build instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, build-san/), in which the unit and API tests run and every
# libFuzzer target runs for a bounded time over its seed corpus. Warnings are errors; any finding
# fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
WITH_FUZZ=1 "$root/scripts/setup.sh"

san=${SAN_BUILD_DIR:-$root/build-san}
cmake -S "$root" -B "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARK_SANITIZE=address,undefined -DTARK_FUZZ=ON -DTARK_WERROR=ON -DFUZZ_SECONDS="${FUZZ_SECONDS:-30}" >/dev/null
cmake --build "$san" -j "$jobs" --target unit_tests api_tests fuzz
# The binary's own tests (e2e, the companion command) and the T-SQL collection, which runs the API
# suite again in the other dialect, belong to the normal build.
cd "$san"
ctest --output-on-failure -j "$jobs" -E '^(e2e_binary|tsql_check|useradd_tool)$' -LE fuzz
ctest --output-on-failure -j "$jobs" -L fuzz
