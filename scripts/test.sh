#!/usr/bin/env bash
# Sets up what the server and the tests need, builds and runs every test (unit, API over HTTP on
# SQLite, the companion command, the T-SQL check and the end-to-end run of the installed binary).
# Arguments go to ctest (-LE slow: all but the slow tests). TARK_WERROR=ON makes warnings errors,
# TARK_PCH=ON and TARK_DEBUG_INFO=-g1 (line tables only) make a cold build faster (CI); TARK_MALLOC_CHECK=1 runs the tests
# with glibc's own heap checks (scripts/ci.sh says which).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
WITH_TESTS=1 "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DTARK_TESTS=ON ${TARK_WERROR:+-DTARK_WERROR="$TARK_WERROR"} \
  ${TARK_PCH:+-DTARK_PCH="$TARK_PCH"} ${TARK_DEBUG_INFO:+-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $TARK_DEBUG_INFO -DNDEBUG"} >/dev/null
"$root/scripts/build.sh"
cd "$build"
# glibc's checks for the tests alone: no per-thread cache, so a freed block is checked and reused at
# once, and every block filled with a pattern when it is handed out and when it is freed.
if [ "${TARK_MALLOC_CHECK:-0}" = 1 ]; then
  export GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165
fi
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
