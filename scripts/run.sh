#!/usr/bin/env bash
# Sets up what the server needs, builds, installs into dist/ and runs the server on the embedded
# default (SQLite).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" --target tarkd --target tark-useradd
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$root/dist"
cd "$root/dist"
exec ./tarkd
