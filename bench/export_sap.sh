#!/usr/bin/env bash
# The product export against the sqlite3 shell writing the same four columns as CSV, side by side
# on one database file, at several table sizes; and the server's peak memory per size.
# The products (10 steps each, stored as the server stores them) are filled by the script itself
# with the sqlite3 shell. Each size: the server is started fresh, then RUNS exports and RUNS shell
# runs alternate; the medians are compared. Needs ports 8884-8886 free (run it in a network
# namespace of its own: unshare -rn bash -c 'ip link set lo up; bench/export_sap.sh').
# Usage: bench/export_sap.sh [--cores2] [sizes...]      (default sizes: 10000 100000 1000000)
#   --cores2   pins the server and the shell to cores 0 and 1
#   RUNS=n     runs per side and size (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pin=()
if [ "${1:-}" = "--cores2" ]; then pin=(taskset -c 0,1); shift; fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
runs=${RUNS:-5}
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-bench-XXXXXX)
server=""
beat=""
stop_server() {
  if [ -n "$beat" ]; then kill "$beat" 2>/dev/null || true; wait "$beat" 2>/dev/null || true; beat=""; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; fi
}
trap 'stop_server; rm -rf "$work"' EXIT

for p in 8884 8885 8886; do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "port $p is in use" >&2; exit 1; fi
done

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst"
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
api=http://127.0.0.1:8884/ptark
db=$inst/data/tark.db
ns() { date +%s%N; }

uuid=""
start_server() {
  (cd "$inst" && exec "${pin[@]}" ./tarkd >>"$work/tarkd.out" 2>&1) &
  server=$!
  for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
  kill -0 "$server" 2>/dev/null || { echo "tarkd did not start:" >&2; tail -5 "$work/tarkd.out" >&2; exit 1; }
  uuid=$(curl -sf -d '{"username":"admin","password":"benchpw"}' "$api/login" | jq -r .uuid) || uuid=""
  [ -n "$uuid" ] && [ "$uuid" != null ] || { echo "login failed" >&2; exit 1; }
  # The caller checks want a heartbeat at most 6 seconds old.
  (while :; do curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" "$api/refreshUser"; sleep 2; done) &
  beat=$!
}
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$server/status"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start lays out the schema; the shell fills the table while no server runs.
start_server
stop_server
for _ in $(seq 50); do sqlite3 "$db" 'select count(*) from [sap]' >/dev/null 2>&1 && break; sleep 0.1; done
steps=$(awk 'BEGIN { for (s = 1; s <= 10; s++) printf "%s\"工序%d\",\"%d.5\",\"%d\"", (s > 1 ? "," : ""), s, s, (s % 4 != 2) }')

echo "product export (export_sap) vs sqlite3 -csv of [ID],[p_id],[p_name],[data]; medians of $runs runs${pin:+, pinned to cores 0,1}"
printf "%10s %12s %10s %12s %8s %6s %14s\n" rows export_ms server_ms shell_ms ratio goal peak_rss_kB
for n in "${sizes[@]}"; do
  sqlite3 "$db" "delete from [sap]; with recursive c(i) as (select 0 union all select i + 1 from c where i < $n - 1)
    insert into [sap] ([p_id],[p_name],[data]) select printf('P%07d', i), '产品' || i,
    '{\"id\":0,\"p_id\":\"' || printf('P%07d', i) || '\",\"p_name\":\"产品' || i || '\",\"process\":[' || '$steps' || ']}' from c;"
  start_server
  : > "$work/export.ms"
  : > "$work/shell.ms"
  for ((r = 0; r < runs; r++)); do
    t0=$(ns)
    reply=$(curl -sf -d "{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\"}" "$api/export_sap") || reply=""
    t1=$(ns)
    file=$(jq -r .fileId <<< "$reply" 2>/dev/null) || file=""
    [ -n "$file" ] && [ -f "$inst/file/$file" ] || { echo "the export answered no file" >&2; exit 1; }
    got=$(( $(wc -l < "$inst/file/$file") - 1 ))
    [ "$got" = "$n" ] || { echo "the export wrote $got rows of $n" >&2; exit 1; }
    rm -f "$inst/file/$file"
    echo $(( (t1 - t0) / 1000000 )) >> "$work/export.ms"
    t0=$(ns)
    "${pin[@]}" sqlite3 -csv "$db" 'select [ID],[p_id],[p_name],[data] from [sap] order by ID asc' > "$inst/file/shell.csv"
    t1=$(ns)
    rm -f "$inst/file/shell.csv"
    echo $(( (t1 - t0) / 1000000 )) >> "$work/shell.ms"
  done
  # The server's own figure for each export, without the client's side of HTTP.
  own=$(grep -o 'export_sap recv req end, use time: [0-9]*' "$work/tarkd.out" | tail -n "$runs" | awk '{print $NF}' | median)
  e=$(median < "$work/export.ms")
  s=$(median < "$work/shell.ms")
  peak=$(hwm_kb)
  stop_server
  awk -v n="$n" -v e="$e" -v o="$own" -v s="$s" -v p="$peak" 'BEGIN {
    r = e / (s > 0 ? s : 1)
    printf "%10d %12d %10d %12d %8.2f %6s %14d  %s\n", n, e, o, s, r, "<=2", p, (r <= 2 ? "met" : "NOT met") }'
done
