#!/usr/bin/env bash
# Bulk work of the installed server beside its physical anchor, measured side by side in one run on
# the same SQLite file through the same ODBC driver (bench/task_insert_bench.cpp: the same
# statements, each prepared once, in one transaction):
#   - import of IMPORT tasks (importTark) vs the anchor's import statements     goal <= 1.5x
#   - transfer of 1000 tasks into production, reply plus its message rows, vs
#     the anchor's transfer and message statements                              goal <= 1.5x
#   - transfer of 1001 and of 2000 tasks vs 1000 (per task)                     no cliff (<= 1.5x)
# at each table size of SIZES existing tasks (filled here), medians of RUNS runs. The server's side
# is timed by the anchor program too, which posts the body itself and watches the rows arrive from
# a connection opened beforehand: no process start or connect of a measuring tool is counted.
# Usage: bench/task_import.sh [--2cores] [BUILD_DIR]      (--2cores: pinned to CORES, default 4,5)
#   env: SIZES (default "10000 100000 1000000"), RUNS (default 3), IMPORT (default 10000),
#        BUSY=n: n processor-bound loops beside the server and the anchor for the whole run, on
#        the same processors, each in a session of its own (the server is not in one: started by
#        hand, with no service unit); the import's wall / processor time is printed too
# Uses the fixed ports 8884-8886: run it in a network namespace of its own, e.g.
#   unshare -rn bash -c 'ip link set lo up; bench/task_import.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--2cores" ]; then
  shift
  exec taskset -c "${CORES:-4,5}" "$0" "$@"
fi
build=${1:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd --target task_insert_bench >/dev/null
build=$(cd "$build" && pwd)
sizes=${SIZES:-10000 100000 1000000}
runs=${RUNS:-3}
import_n=${IMPORT:-10000}
anchor=$build/task_insert_bench
work=$(mktemp -d /tmp/tark-bench-bulk-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq "${BUSY:-0}"); do (setsid timeout 3600 sh -c 'while :; do :; done') & done
api=http://127.0.0.1:8884/ptark

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "met" : "NOT met" }'; }

"$root/scripts/install.sh" "$build" "$work/inst" >/dev/null
cd "$work/inst"
echo benchpw | ./tark-useradd admin >/dev/null
db=data/tark.db
record=$("$anchor" record)
sql() { sqlite3 -cmd ".timeout 30000" "$db" "$@"; }
# Two more active production users, so that each task moved into production gives three messages.
sql "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state])
     values ('p2','','员工',2,'生产',1,'状态1'),('p3','','员工',2,'生产',1,'状态1');"
users=3
sql "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $import_n)
     INSERT INTO [sap] ([p_id],[p_name],[data]) SELECT 'P' || i, '产品' || i, '' FROM c;"

./tarkd >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' $api/login | jq -r .uuid)
# The session stays online only while it is refreshed (a bounded loop, ended with the script).
(for _ in $(seq 3600); do curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" $api/refreshUser; sleep 2; done) &
demand=$(date -d '+10 days' +%Y/%m/%d)
{
  printf '{"opuser":"admin","opuser_uuid":"%s","data":[' "$uuid"
  for i in $(seq "$import_n"); do
    [ "$i" -gt 1 ] && printf ','
    printf '{"task_id":"T-%d","product_id":"P%d","total_num":"5","demand_date":"%s","rdm_id":"#1234","conveyer":"交付人","plan_state":"","group_name":"一组"}' \
      "$i" "$i" "$demand"
  done
  printf ']}'
} > "$work/import.json"
transfer_body() { # N: tasks 1..N into production
  printf '{"opuser":"admin","opuser_uuid":"%s","department_name":"生产","id":[%s]}' "$uuid" "$(seq -s, 1 "$1")"
}
for n in 1000 1001 2000; do transfer_body $n > "$work/transfer$n.json"; done

existing=0
fill_to() { # existing tasks up to $1; the first 2000 carry a full record, the transfers move them
  local target=$1
  sql "BEGIN; WITH RECURSIVE c(i) AS (SELECT $existing + 1 UNION ALL SELECT i + 1 FROM c WHERE i < $target)
       INSERT INTO [plan] ([ID],[time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],
                           [p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id])
       SELECT i, '2024-01-01 00:00:00', 202401, CASE WHEN i <= 2000 THEN '$record' ELSE '{}' END, 2, 2, 2, 0,
              'P' || (i % 1000), '产品', '', '待分解', '一组', 'T-' || i, '交付人', '1234' FROM c;
       INSERT INTO [update_history] ([ID],[op_time],[op_user],[data])
       SELECT [ID], [time], 'admin', '任务建立' FROM [plan] WHERE [ID] > $existing; COMMIT;"
  existing=$target
}
reset() { # back to the filled tables: imported rows, messages and moves of this run go
  sql "BEGIN; DELETE FROM [plan] WHERE [ID] > $existing; DELETE FROM [update_history] WHERE [ID] > $existing OR [data] <> '任务建立';
       DELETE FROM [message]; UPDATE [plan] SET [stay_department_id]=2, [scan_flag]=2 WHERE [ID] <= 2000; COMMIT;
       PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
}
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
post_ms() { # route body-file [table rows]: the reply time in ms (plus the wait until `rows` more
  # rows are in `table`), timed by the anchor program from its connect; fails unless r is 0
  "$anchor" "$db" post "/ptark/$1" "$2" ${3:+"$3" "$4"} | awk '{print $2}'
}
transfer_ms() { # N: reply plus all N*users message rows
  post_ms task_transfer "$work/transfer$1.json" "[message]" $(($1 * users))
}

echo "cores: $(nproc) usable; busy loops: ${BUSY:-0}; load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs (medians)"
for size in $sizes; do
  fill_to "$size"
  reset
  imp="" imp_bare="" t1000="" t1000_bare="" t1001="" t2000="" imp_cpu=""
  for _ in $(seq "$runs"); do
    c0=$(server_ticks)
    imp+=" $(post_ms importTark "$work/import.json")"
    imp_cpu+=" $(awk -v c=$(($(server_ticks) - c0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", c * 1000 / hz }')"; reset
    imp_bare+=" $("$anchor" "$db" import "$import_n" | awk '{print $2}')"; reset
    t1000+=" $(transfer_ms 1000)"; reset
    t1000_bare+=" $("$anchor" "$db" transfer 1 1000 | awk '{print $2}')"; reset
    t1001+=" $(transfer_ms 1001)"; reset
    t2000+=" $(transfer_ms 2000)"; reset
  done
  mi=$(median <<<"$imp"); mib=$(median <<<"$imp_bare")
  mt=$(median <<<"$t1000"); mtb=$(median <<<"$t1000_bare")
  m1=$(median <<<"$t1001"); m2=$(median <<<"$t2000")
  echo "--- $size existing tasks"
  r=$(ratio "$mi" "$mib")
  echo "import of $import_n tasks: server $mi ms, bare statements $mib ms, ratio $r (goal <= 1.5): $(verdict "$r" 1.5)"
  mic=$(median <<<"$imp_cpu")
  echo "import of $import_n tasks: server processor time $mic ms, wall / processor $(ratio "$mi" "$mic")"
  r=$(ratio "$mt" "$mtb")
  echo "transfer of 1000 tasks + $((1000 * users)) messages: server $mt ms, bare statements $mtb ms, ratio $r (goal <= 1.5): $(verdict "$r" 1.5)"
  r=$(awk -v a="$m1" -v b="$mt" 'BEGIN { printf "%.2f", (a / 1001) / (b / 1000) }')
  echo "transfer of 1001 tasks: $m1 ms, per task vs 1000: ratio $r (no cliff, goal <= 1.5): $(verdict "$r" 1.5)"
  r=$(awk -v a="$m2" -v b="$mt" 'BEGIN { printf "%.2f", (a / 2000) / (b / 1000) }')
  echo "transfer of 2000 tasks: $m2 ms, per task vs 1000: ratio $r (no cliff, goal <= 1.5): $(verdict "$r" 1.5)"
done
