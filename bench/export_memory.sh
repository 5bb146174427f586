#!/usr/bin/env bash
# Resident memory of the server while it writes a filtered export, side by side in one run on the
# same file with its anchor, the bare statement in the sqlite3 shell writing its CSV, and with the
# same export unfiltered: the operation-log export filtered by nine user names of ten (90% of the
# rows), the inspection-basis export filtered by a name every row contains. Both statements sort
# (the log's through its user-name index), so SQLite's own sorter and page cache, about 2 MB a
# connection, are in every figure. An unfiltered export binds no value and the driver steps
# through its rows; a filtered one must stream as well, so that memory stays flat as the table
# grows. At 10,000, 100,000 and 1,000,000 rows (SIZES), each export ROUNDS times: what it added to
# the resident memory (the server's peak while it ran, VmHWM reset before it, less its resident
# size before it; the shell's peak less that of a shell that only opens the file), medians, and
# the ratios server / shell and 1,000,000 / 10,000 rows. Not a timed test.
# Usage: bench/export_memory.sh [BUILD_DIR]   (BUSY=2: two processor-bound programs on PIN's
# processors, PIN=0,1 by default, where the server runs too)
# Runs the installed binary on its fixed ports inside a network namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ -z "${TARK_BENCH_NETNS:-}" ]; then
  # A folder holding only the two programs (an earlier version's, say) is run as it is.
  if [ -f "$build/CMakeCache.txt" ]; then
    BUILD_DIR=$build JOBS=${JOBS:-3} "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
  fi
  exec env TARK_BENCH_NETNS=1 unshare -rn bash -c 'ip link set lo up; exec "$0" "$1"' "$0" "$(cd "$build" && pwd)"
fi
. "$root/bench/common.sh"
sizes=${SIZES:-10000 100000 1000000}
rounds=${ROUNDS:-3}
pin=${PIN:-0,1}
work=$(mktemp -d /tmp/tark-bench-export-memory-XXXXXX)
busy=()
trap 'kill "${busy[@]}" $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$root/scripts/install.sh" "$build" "$work/inst" >/dev/null
cd "$work/inst"
echo benchpw | ./tark-useradd admin >/dev/null
taskset -c "$pin" ./tarkd >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login | jq -r .uuid)
[ -n "$uuid" ] && [ "$uuid" != null ] || { echo "login failed" >&2; exit 1; }
for _ in $(seq "${BUSY:-0}"); do
  taskset -c "$pin" setsid sh -c 'while :; do :; done' &
  busy+=($!)
done

kib() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
db=data/tark.db

# fill N: both tables up to N rows.
fill() {
  sqlite3 "$db" <<SQL
WITH RECURSIVE c(i) AS (SELECT (SELECT count(*) FROM operation_log) + 1 UNION ALL SELECT i + 1 FROM c WHERE i < $1)
INSERT INTO operation_log (username, operation, operation_time)
  SELECT 'u' || (i % 10), 'operation number ' || i || ' on the task list of the assembly department', '2026-12-01 10:00:00' FROM c;
WITH RECURSIVE c(i) AS (SELECT (SELECT count(*) FROM ibase) + 1 UNION ALL SELECT i + 1 FROM c WHERE i < $1)
INSERT INTO ibase (p_name_cn, p_name_en, p_ibase_cn, p_ibase_en, p_categories, p_sub)
  SELECT 'P阀门' || i, 'Valve ' || i, 'GB/T 12345-' || i, 'Standard ' || i, '阀门', '球阀' FROM c;
SQL
}

# added ROUTE FILTER_JSON: KiB the export added to the resident memory at its peak.
added() {
  curl -s -o /dev/null -d '{"username":"admin","uuid":"'"$uuid"'"}' http://127.0.0.1:8884/ptark/refreshUser
  echo 5 > "/proc/$pid/clear_refs"
  local before peak reply
  before=$(kib VmRSS)
  reply=$(curl -s --max-time 600 -d '{"opuser":"admin","opuser_uuid":"'"$uuid"'",'"$2"'}' "http://127.0.0.1:8884/ptark/$1")
  peak=$(kib VmHWM)
  grep -q fileId <<<"$reply" || { echo "$1 answered: $reply" >&2; exit 1; }
  echo $(( peak - before ))
}

# bare SQL: KiB the statement added to the shell's resident memory at its peak.
bare() {
  local base peak
  base=$(/usr/bin/time -f %M sqlite3 "$db" "select 1" 2>&1 >/dev/null | tail -1)
  peak=$(/usr/bin/time -f %M sqlite3 -csv "$db" "$1" 2>&1 >/dev/null | tail -1)
  echo $(( peak - base ))
}
floor() { echo $(( $1 > 1024 ? $1 : 1024 )); }  # below 1 MiB a figure is the allocator's noise

list="'u1','u2','u3','u4','u5','u6','u7','u8','u9'"
names="\"username\":\"($list)\""
log_sql="select [ID],[username],[operation],[operation_time] from [operation_log] where [username] in ($list) order by ID desc"
ibase_sql="select [ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub] from [ibase] where [p_name_cn] like '%阀门%' order by ID desc"
declare -A at
printf '%-22s %9s %12s %14s %9s %14s   load\n' export rows filtered_MiB unfiltered_MiB shell_MiB server/shell
for n in $sizes; do
  fill "$n"
  for kind in log ibase; do
    if [ $kind = log ]; then route=export_operation_log filtered=$names unfiltered='"username":""' sql=$log_sql
    else route=export_ibase filtered='"p_name":"阀门"' unfiltered='"p_name":""' sql=$ibase_sql; fi
    f=() u=() b=()
    for _ in $(seq "$rounds"); do
      f+=("$(added $route "$filtered")")
      u+=("$(added $route "$unfiltered")")
      b+=("$(bare "$sql")")
    done
    fm=$(printf '%s\n' "${f[@]}" | median) um=$(printf '%s\n' "${u[@]}" | median) bm=$(printf '%s\n' "${b[@]}" | median)
    at[$kind,$n]=$fm
    printf '%-22s %9s %12s %14s %9s %14s   %s\n' $route "$n" "$(mib "$fm")" "$(mib "$um")" "$(mib "$bm")" \
      "$(ratio "$(floor "$fm")" "$(floor "$bm")")" "$(load_avg)"
    [ "$n" = "${sizes##* }" ] && goal "$kind filtered export at $n rows, memory server / shell (1 MiB floor)" \
      "$(ratio "$(floor "$fm")" "$(floor "$bm")")" "<=" 1.5
  done
done
# Flat: ten times the rows, the same memory. Below about 2 MB SQLite's sorter and cache still grow
# with the rows, so the smallest size reads lower; each step is shown.
set -- $sizes
for kind in log ibase; do
  for ((i = 2; i <= $#; i++)); do
    a=${!i} p=$((i - 1)); p=${!p}
    goal "$kind filtered export, server memory at $a / at $p rows (1 MiB floor)" \
      "$(ratio "$(floor "${at[$kind,$a]}")" "$(floor "${at[$kind,$p]}")")" "<=" 1.5
  done
done
echo "busy loops: ${BUSY:-0} on processors $pin; load $(load_avg)"
