#!/usr/bin/env bash
# What CI runs beside the README's test command: one build instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, build-san/), in which the unit and API tests run and every
# libFuzzer target runs for a bounded time over its seed corpus; one with ThreadSanitizer
# (build-tsan/) for the unit and API tests; then, on the normal build that
# scripts/test.sh made (build/), the API suite with glibc's malloc checks (unless the normal run
# had them) and valgrind memcheck over the whole-service tests that export, upload and render. Those two see what the sanitizers
# cannot: a use of freed memory inside libc itself (a write through a closed FILE, say). Warnings
# are errors; any finding fails. First of all, every C++ source must be laid out by .clang-format.
# TARK_PCH=ON (.ci/run) precompiles the common headers in both instrumented builds, TARK_DEBUG_INFO
# keeps their debug information to line tables; TARK_MALLOC_CHECK=1 says the normal run already had glibc's malloc checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
fast=(-DTARK_PCH="${TARK_PCH:-OFF}")
# clang's own line-tables flag for TARK_DEBUG_INFO=-g1: enough for the sanitizers' stack traces.
[ -n "${TARK_DEBUG_INFO:-}" ] && fast+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")
start=$(date +%s)
phase() { echo "== $1: $(( $(date +%s) - start )) s"; start=$(date +%s); }
WITH_FUZZ=1 WITH_VALGRIND=1 "$root/scripts/setup.sh"
"$root/scripts/format.sh" --check

san=${SAN_BUILD_DIR:-$root/build-san}
cmake -S "$root" -B "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARK_SANITIZE=address,undefined -DTARK_FUZZ=ON -DTARK_WERROR=ON -DFUZZ_SECONDS="${FUZZ_SECONDS:-30}" \
  "${fast[@]}" >/dev/null
cmake --build "$san" -j "$jobs" --target unit_tests api_tests fuzz
phase "sanitized build"
# The binary's own tests (e2e, the companion command) and the T-SQL collection, which runs the API
# suite again in the other dialect, belong to the normal build.
(
  cd "$san"
  ctest --output-on-failure -j "$jobs" -E '^(e2e_binary|e2e_behind_nginx|e2e_kill_during_import|tsql_check|useradd_tool)$' -LE fuzz
  ctest --output-on-failure -j "$jobs" -L fuzz
)
phase "sanitized tests and fuzz targets"

# ThreadSanitizer over the unit and API tests, in a clang build of its own (build-tsan/): the I/O
# threads, the sweep, the worker lanes and the pool's connections all cross threads, and a data
# race among them fails CI. The ODBC driver manager and the SQLite driver are not instrumented;
# tests/tsan.supp names what TSan reports inside them and why it is not ours.
tsan=${TSAN_BUILD_DIR:-$root/build-tsan}
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARK_SANITIZE=thread -DTARK_TESTS=ON -DTARK_WERROR=ON "${fast[@]}" >/dev/null
cmake --build "$tsan" -j "$jobs" --target unit_tests api_tests
phase "TSan build"
(
  cd "$tsan"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
  ctest --output-on-failure -j "$jobs" -E '^(e2e_binary|e2e_behind_nginx|e2e_kill_during_import|tsql_check|useradd_tool)$'
)
phase "TSan tests"

# Runs a test binary as `n` gtest shards at once; fails when one fails, showing that one's output.
shards() {
  local n=$1 out i fail=0
  shift
  out=$(mktemp -d)
  local pids=()
  for ((i = 0; i < n; i++)); do
    GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$i "$@" >"$out/$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < n; i++)); do
    if ! wait "${pids[$i]}"; then
      fail=1
      cat "$out/$i.log"
    fi
    grep -h -E '^\[  (PASSED|FAILED) +\]|ERROR SUMMARY' "$out/$i.log" || true
  done
  rm -rf "$out"
  return $fail
}

build=${BUILD_DIR:-$root/build}
# The benches' anchor program is no test, but it builds with the same warnings as errors, so that
# a bench cannot rot unseen.
cmake --build "$build" -j "$jobs" --target task_insert_bench

# glibc's own checks: no per-thread cache, so a freed block is checked and reused at once, and
# every block filled with a pattern when it is handed out and when it is freed. .ci/run runs the
# normal suite with them (TARK_MALLOC_CHECK=1), so the API suite need not run a second time.
if [ "${TARK_MALLOC_CHECK:-0}" != 1 ]; then
  echo "API suite with glibc's malloc checks"
  shards "$jobs" env GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165 "$build/api_tests"
  phase "API suite with glibc's malloc checks"
fi

# memcheck over the tests whose courses write and read files: exports, uploads and downloads,
# report PDFs, the full disk. Two shards took 4 minutes on two processors of a busy machine. Death
# tests run the binary again, so children are followed (not the shell and pdftotext a test starts).
valgrind_tests='DiskFull.*:ExportDiskFull.*:TaskExport.*:Products.Export*:OperationLog.Export*'
valgrind_tests+=':InspectionBasis.Export*:SensorFiles.*:ProgramFiles.Upload*:StoredFileDownload.*'
valgrind_tests+=':ReportFiles.*:ReportPdf.*:ReportsWithPdfLoop.*'
echo "valgrind memcheck: $valgrind_tests"
shards "$(( jobs < 2 ? jobs : 2 ))" valgrind --quiet --error-exitcode=1 --trace-children=yes \
  --trace-children-skip='/bin/*,/usr/bin/*' --suppressions="$root/tests/valgrind.supp" \
  "$build/api_tests" --gtest_filter="$valgrind_tests"
phase "valgrind memcheck"
