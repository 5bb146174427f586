#!/usr/bin/env bash
# Each library of src/ includes only the headers of the libraries it links (CMakeLists.txt): the
# platform layers know nothing of the business, and an area reaches only the areas below it. The
# libraries are static, so a call across an undeclared line would still link into the programs;
# this check is what makes such a dependency show.
# Usage: tests/layers/check.sh SOURCE_DIR
set -euo pipefail
src=${1:?source directory}/src

# directory -> the header directories it may include ("base" is src/platform/*.h).
declare -A allowed=(
  [platform]="base ModulePath"
  [platform/json]="base platform/json"
  [platform/db]="base platform/db"
  [platform/http]="base platform/http"
  [platform/pdf]="base platform/pdf"
  [ModulePath]="ModulePath"
  [core]="base platform/json platform/db platform/http core"
  [basic_data]="base platform/json platform/db platform/http core basic_data"
  [tasks]="base platform/json platform/db platform/http core basic_data tasks"
  [inspection]="base platform/json platform/db platform/http platform/pdf core inspection"
)

# Each quoted include with a directory, as "file include" lines, then those outside the table.
bad=0
for dir in "${!allowed[@]}"; do
  [ -d "$src/$dir" ] || continue
  out=$(find "$src/$dir" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -r grep -H '^#include "[^"]*/' |
    awk -v dir="$dir" -v allowed=" ${allowed[$dir]} " -v src="$src/" '{
      file = substr($0, 1, index($0, ":") - 1); sub(src, "", file)
      match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
      d = inc; sub(/\/[^\/]*$/, "", d)          # "platform/db/db.h" -> platform/db
      if (d == "platform") d = "base"          # "platform/log.h" -> the base
      if (index(allowed, " " d " ") == 0) printf "%s: includes \"%s\", which %s does not link\n", file, inc, dir
    }')
  if [ -n "$out" ]; then
    echo "$out" >&2
    bad=1
  fi
done
[ "$bad" = 0 ] && echo "layers: every include of src/ is of a library its own links"
exit "$bad"
