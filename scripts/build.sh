#!/usr/bin/env bash
# Installs what the server needs (scripts/setup.sh, idempotent), then configures and builds into
# build/ (or $BUILD_DIR). Arguments go to the build (--target tarkd).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$jobs" "$@"
