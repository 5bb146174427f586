#!/usr/bin/env bash
# Lays out the C++ sources by .clang-format (clang-format 14, the one Debian 12 ships).
# --check changes nothing and fails, naming the files, when one is not laid out so (CI).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fmt=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
if [ "${1:-}" = --check ]; then
  # clang-format names each file and line that differs.
  if ! "$fmt" --dry-run -Werror "${files[@]}"; then
    echo "not laid out by .clang-format: run scripts/format.sh" >&2
    exit 1
  fi
  echo "format check: ${#files[@]} files laid out by .clang-format"
else
  "$fmt" -i "${files[@]}"
fi
