#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, API over HTTP on SQLite, and the end-to-end run of the
# installed binary). TARK_WERROR=ON makes warnings errors (CI).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
if [ -n "${TARK_WERROR:-}" ]; then cmake -S "$root" -B "$build" -DTARK_WERROR="$TARK_WERROR" >/dev/null; fi
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
