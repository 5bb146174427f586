#!/usr/bin/env bash
# Installs the Debian packages the server needs: the build, the libraries and fonts the binary
# runs with, the time zones of its local times, the SQLite ODBC driver (registered as "SQLite3")
# and the sqlite3 shell the backups use. Only a Debian mirror is needed.
# WITH_TESTS=1 adds what the tests need: GoogleTest, the tools of the end-to-end and PDF checks
# (nginx for the end-to-end test behind it), FreeTDS's driver, and node with the T-SQL parser
# (tests/tsql/setup.sh, from the npm registry).
# WITH_FUZZ=1 (the sanitized build with the fuzz targets, a test build) implies WITH_TESTS=1;
# WITH_BENCH=1 adds the load tools.
# Idempotent: it refreshes the package lists once and installs only what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
with_tests=${WITH_TESTS:-0}
[ "${WITH_FUZZ:-0}" = 1 ] && with_tests=1

pkgs=(
  build-essential cmake pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  libspdlog-dev libfmt-dev libinih-dev
  libcairo2-dev libfreetype-dev libjpeg62-turbo-dev
  uuid-dev libsodium-dev
  fonts-wqy-microhei tzdata
)
if [ "$with_tests" = 1 ]; then pkgs+=(libgtest-dev poppler-utils tdsodbc curl python3 iproute2 nginx-light); fi
if [ "${WITH_BENCH:-0}" = 1 ]; then pkgs+=(wrk nginx-light jq); fi
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes, and a symbolizer for reports.
# and clang-format, whose layout CI checks.
if [ "${WITH_FUZZ:-0}" = 1 ]; then pkgs+=(clang libclang-rt-14-dev llvm clang-format-14); fi
if [ "${WITH_VALGRIND:-0}" = 1 ]; then pkgs+=(valgrind); fi

# One look-up for all (build.sh runs this before every build).
installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${pkgs[@]}" 2>/dev/null | sed -n 's/:install ok installed$//p' | tr '\n' ' ' || true)"
missing=()
for p in "${pkgs[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$with_tests" = 1 ]; then "$here/../tests/tsql/setup.sh"; fi
# The SQLite ODBC driver registers itself as "SQLite3" in odbcinst.ini; make sure it is there.
if ! odbcinst -q -d 2>/dev/null | grep -q '^\[SQLite3\]'; then
  lib=$(find /usr/lib -name libsqlite3odbc.so 2>/dev/null | head -1)
  ini=$(mktemp)
  printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\nUsageCount=1\n' "$lib" "$lib" > "$ini"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO odbcinst -i -d -f "$ini"
  rm -f "$ini"
fi
