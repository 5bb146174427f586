#!/usr/bin/env bash
# The product export and the task export against the sqlite3 shell writing the same columns as CSV, side by side
# on one database file, at several table sizes; and the server's peak memory per size.
# The products (10 steps each) and tasks (3 steps each, all in production) are filled by the script itself
# with the sqlite3 shell. Each size: the server is started fresh, then RUNS exports and RUNS shell
# runs alternate; the medians are compared. Needs ports 8884-8886 free (run it in a network
# namespace of its own: unshare -rn bash -c 'ip link set lo up; bench/export_sap.sh').
# Usage: bench/export_sap.sh [--cores2] [sizes...]      (default sizes: 10000 100000 1000000)
#   --cores2   pins the server and the shell to two cores (CORES, default 4,5)
#   RUNS=n     runs per side and size (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pin=()
if [ "${1:-}" = "--cores2" ]; then pin=(taskset -c "${CORES:-4,5}"); shift; fi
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

step_json='{"produce_plan":"工序","produce_plan_use_t":"1.5","produce_user":"张三","dispath_num":"5","plan_dispath_date":"2024/05/07","p_plan_finished_t":"2024/05/30","p_actual_finished_t":"2024/05/29","p_finished_overdue_day":0}'
seed() {
  local n=$1
  sqlite3 "$db" "delete from [sap]; delete from [plan];
    with recursive c(i) as (select 0 union all select i + 1 from c where i < $n - 1)
    insert into [sap] ([p_id],[p_name],[data]) select printf('P%07d', i), '产品' || i,
    '{\"id\":0,\"p_id\":\"' || printf('P%07d', i) || '\",\"p_name\":\"产品' || i || '\",\"process\":[' || '$steps' || ']}' from c;
    with recursive c(i) as (select 0 union all select i + 1 from c where i < $n - 1)
    insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],[p_id],[p_name],[task_id])
    select '2024-05-06 09:15:00', 2405, '{\"department_name\":\"生产\",\"task_id\":\"T' || i || '\",\"product_id\":\"' || printf('P%07d', i % 5000) ||
      '\",\"product_name\":\"产品\",\"total_num\":\"10\",\"plan_state\":\"加工中\",\"plan_finished_date\":\"2024/05/30\",\"produce_plan_data\":[' ||
      '$step_json,$step_json,$step_json' || ']}', 1, 1, 1, 0, printf('P%07d', i % 5000), '产品', 'T' || i from c;"
}

# One line per export and size: the medians of `runs` exports (over HTTP, and the server's own
# figure) against the shell writing the statement's columns as CSV, alternating run by run.
measure() {
  local route=$1 n=$2 rows_expected=$3 shell_sql=$4
  : > "$work/export.ms"
  : > "$work/shell.ms"
  for ((r = 0; r < runs; r++)); do
    t0=$(ns)
    reply=$(curl -sf -d "{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\"}" "$api/$route") || reply=""
    t1=$(ns)
    file=$(jq -r .fileId <<< "$reply" 2>/dev/null) || file=""
    [ -n "$file" ] && [ -f "$inst/file/$file" ] || { echo "$route answered no file" >&2; exit 1; }
    got=$(( $(wc -l < "$inst/file/$file") - 1 ))
    [ "$got" = "$rows_expected" ] || { echo "$route wrote $got rows of $rows_expected" >&2; exit 1; }
    rm -f "$inst/file/$file"
    echo $(( (t1 - t0) / 1000000 )) >> "$work/export.ms"
    t0=$(ns)
    "${pin[@]}" sqlite3 -csv "$db" "$shell_sql" > "$inst/file/shell.csv"
    t1=$(ns)
    rm -f "$inst/file/shell.csv"
    echo $(( (t1 - t0) / 1000000 )) >> "$work/shell.ms"
  done
  # The server's own figure for each export, without the client's side of HTTP.
  own=$(grep -o "$route recv req end, use time: [0-9]*" "$work/tarkd.out" | tail -n "$runs" | awk '{print $NF}' | median)
  e=$(median < "$work/export.ms")
  s=$(median < "$work/shell.ms")
  awk -v x="$route" -v n="$n" -v e="$e" -v o="$own" -v s="$s" -v p="$(hwm_kb)" 'BEGIN {
    r = e / (s > 0 ? s : 1)
    printf "%-11s %9d %10d %10d %9d %7.2f %5s %12d  %s\n", x, n, e, o, s, r, "<=2", p, (r <= 2 ? "met" : "NOT met") }'
}

echo "exports vs sqlite3 -csv of the statement's columns on the same file; medians of $runs runs${pin:+, pinned to cores ${CORES:-4,5}}"
echo "export_sap: [ID],[p_id],[p_name],[data] of every product; exportTark: [ID],[time],[data] of every task, 3 steps each"
printf "%-11s %9s %10s %10s %9s %7s %5s %12s\n" export rows export_ms server_ms shell_ms ratio goal peak_rss_kB
for n in "${sizes[@]}"; do
  # Right after a server stops, the shell may briefly fail to open the file: try again.
  for try in 1 2 3 4 5; do seed "$n" && break; [ "$try" -lt 5 ] || exit 1; sleep 1; done
  start_server
  measure export_sap "$n" "$n" 'select [ID],[p_id],[p_name],[data] from [sap] order by ID asc'
  measure exportTark "$n" $(( 3 * n )) \
    'select [ID],[time],[data] from [plan] where ([scan_flag] & 1)<>0 and [stay_department_id]=1 and [del_flag]<>1 order by [ID] desc'
  stop_server
done
