#!/usr/bin/env bash
# Sets up what the server and the tests need, builds and runs every test (unit, API over HTTP on
# SQLite, the companion command, the T-SQL check and the end-to-end run of the installed binary).
# TARK_WERROR=ON makes warnings errors (CI).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
WITH_TESTS=1 "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DTARK_TESTS=ON ${TARK_WERROR:+-DTARK_WERROR="$TARK_WERROR"} >/dev/null
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
