#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the default run need.
# Idempotent: it refreshes the package lists once and installs only what is missing.
set -euo pipefail

pkgs=(
  build-essential cmake pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  libspdlog-dev libfmt-dev libinih-dev
  libcairo2-dev libfreetype-dev libjpeg62-turbo-dev
  uuid-dev libsodium-dev libgtest-dev
  fonts-wqy-microhei poppler-utils tzdata
  tdsodbc
  curl python3 iproute2
)
if [ "${WITH_BENCH:-0}" = 1 ]; then pkgs+=(wrk nginx-light jq); fi
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes, and a symbolizer for reports.
if [ "${WITH_FUZZ:-0}" = 1 ]; then pkgs+=(clang libclang-rt-14-dev llvm); fi
if [ "${WITH_VALGRIND:-0}" = 1 ]; then pkgs+=(valgrind); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$(dirname "$0")/../tests/tsql/setup.sh"
# The SQLite ODBC driver registers itself as "SQLite3" in odbcinst.ini; make sure it is there.
if ! odbcinst -q -d 2>/dev/null | grep -q '^\[SQLite3\]'; then
  lib=$(find /usr/lib -name libsqlite3odbc.so 2>/dev/null | head -1)
  printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\nUsageCount=1\n' "$lib" "$lib" > /tmp/sqlite3odbc.ini
  odbcinst -i -d -f /tmp/sqlite3odbc.ini
fi
