#!/usr/bin/env bash
# The task list (gettark) as the plan table grows from 10,000 to 1,000,000 tasks while the
# caller's department keeps the same 2,000 live tasks, side by side with the bare statements the
# page runs (user look-up, count, page) in the sqlite3 shell on the same file:
#   - the first page and a deep one (index 100) and the count alone, at each size;
#   - list throughput with 32 connections against 1, at 100,000 tasks;
#   - heartbeat p99 while 32 connections load the list, against alone;
#   - resident memory of the server under 64 connections on the list.
# Medians of ROUNDS rounds (default 3), a line per ratio with its goal, met or not.
# Usage: bench/list_scale.sh [seconds per measurement]
#   PIN=0,1  the server and the shell on these processors, the load generator on the others
#            (PIN=0,1 stands for a 2-core machine; any list taskset takes, such as 4-7)
#   BUSY=n   n processor-bound loops beside it for the whole run
#   SIZES="10000 100000 1000000"
# It binds the fixed ports: run it in a network namespace of its own beside other servers:
#   unshare -rn bash -c 'ip link set lo up; bench/list_scale.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-3}
rounds=${ROUNDS:-3}
sizes=${SIZES:-"10000 100000 1000000"}
. "$root/bench/common.sh"
command -v wrk >/dev/null || WITH_BENCH=1 "$root/scripts/setup.sh"
"$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-list-XXXXXX)
server=; keeper=
cleanup() {
  [ -n "$server" ] && kill "$server" $keeper 2>/dev/null
  for p in ${burners:-}; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pin_setup
burners=""
for _ in $(seq "${BUSY:-0}"); do
  (timeout 3600 sh -c 'while :; do :; done') & burners="$burners $!"
done

inst=$work/inst
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$inst" >/dev/null
db=$inst/data/tark.db
mkdir -p "$inst/data"

# The department (production, id 1) holds every (N/2000)th task; the others are in stock and
# have passed through production and supply chain. Records are of a real task's size.
fill() {
  local n=$1
  rm -f "$db" "$db-wal" "$db-shm"
  sqlite3 "$db" < "$root/db/sqlite.sql"
  sqlite3 "$db" > /dev/null <<SQL
PRAGMA journal_mode=WAL;
begin;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $n)
INSERT INTO [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],
                    [p_id],[p_name],[p_state],[group_name],[task_id],[conveyer],[rmd_id],[p_user],[promise_date])
SELECT '2024-05-06 09:15:00', 202405,
  '{"product_id":"P' || (i % 500) || '","product_name":"轴承座","total_num":"10","plan_state":"生产中",'
  || '"plan_finished_date":"2024/06/01","promise_date":"2024/05/20","notes":"' || printf('%.600c', 'x') || '",'
  || '"produce_plan_data":[{"id":1,"produce_plan":"车","produce_plan_use_t":"2"},'
  || '{"id":2,"produce_plan":"铣","produce_plan_use_t":"3"}]}',
  3, CASE WHEN i % ($n / 2000) = 0 THEN 1 ELSE 0 END, 5, 0,
  'P' || (i % 500), '轴承座', '生产中', '', 'T' || i, '', '', '', '2024/05/20'
FROM k;
commit;
SQL
  (cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
}

start_server() {
  (cd "$inst" && exec $srv_cpus ./tarkd >/dev/null 2>&1) &
  server=$!
  for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
  uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login |
    sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p')
  [ -n "$uuid" ] || { echo "login failed"; exit 1; }
  # Sessions go offline 7 s after the last heartbeat: one a second keeps the caller's alive.
  (for _ in $(seq 3600); do
     curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" http://127.0.0.1:8884/ptark/refreshUser
     sleep 1
   done) &
  keeper=$!
  for page in 1 100; do
    cat > "$work/page$page.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"opuser":"admin","opuser_uuid":"$uuid","index":$page,"count":20}'
LUA
  done
  local rows
  rows=$(curl -s -d "{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\",\"index\":100,\"count\":20}" \
    http://127.0.0.1:8884/ptark/gettark | grep -o '"CreateTime"' | wc -l)
  [ "$rows" = 20 ] || { echo "page 100 holds $rows rows, not 20"; exit 1; }
  $load_cpus wrk -t2 -c8 -d1s -s "$work/page1.lua" http://127.0.0.1:8884/ptark/gettark > /dev/null  # warm-up
  # Each heartbeat connection waits 5 ms between its requests (a page sends one now and then):
  # their latency is measured, not the queue of a saturated loop.
  cat > "$work/hb.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"username":"admin","uuid":"$uuid"}'
function delay() return 5 end
LUA
}

stop_server() {
  kill "$keeper" "$server" 2>/dev/null
  wait "$keeper" "$server" 2>/dev/null || true
  server=; keeper=
}

# Milliseconds per request of one connection on the list.
server_ms() {
  $load_cpus wrk -t1 -c1 -d"${secs}s" -s "$work/page$1.lua" http://127.0.0.1:8884/ptark/gettark > "$work/w.txt"
  awk -v r="$(rps < "$work/w.txt")" 'BEGIN { printf "%.3f", 1000 / r }'
}

# Milliseconds per repetition of the bare statements in the sqlite3 shell: the page's (user
# look-up, the count the schema keeps, page) or the count alone.
bare_sql() {
  local what=$1 skip=$2
  # Shells that open the file at once wait for each other's first look at the log.
  echo ".timeout 10000"
  local cond="[del_flag]<>1 and ([scan_flag] & 1)<>0 and [stay_department_id]=1"
  if [ "$what" = page ]; then
    echo "select * from [user] where [username]='admin';"
    echo "select coalesce(sum([n]),0) from [plan_count] where $cond;"
    echo "select [ID],[time],[data],[start_department_id],[stay_department_id] from [plan] where $cond order by ID desc limit 20 offset $skip;"
  else
    echo "select coalesce(sum([n]),0) from [plan_count] where $cond;"
  fi
}
bare_ms() {
  local reps=200
  for _ in $(seq $reps); do bare_sql "$1" "$2"; done > "$work/bare.sql"
  local t0 t1
  t0=$(now_ns); $srv_cpus sqlite3 "$db" < "$work/bare.sql" > /dev/null; t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n=$reps 'BEGIN { printf "%.3f", d / 1e6 / n }'
}

# Statements per second of `par` shells running the page's statements at once.
bare_rps() {
  local par=$1 reps=200
  for _ in $(seq $reps); do bare_sql page 0; done > "$work/bare.sql"
  local t0 t1
  local pids=""
  t0=$(now_ns)
  for _ in $(seq "$par"); do $srv_cpus sqlite3 "$db" < "$work/bare.sql" > /dev/null & pids="$pids $!"; done
  for p in $pids; do wait "$p"; done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n=$((reps * par)) 'BEGIN { printf "%.1f", n / (d / 1e9) }'
}

echo "cores: $cores${PIN:+ (pinned to $PIN)}, busy loops: ${BUSY:-0}, $rounds rounds of ${secs}s, load average $(load_avg)"
declare -A first deep count bfirst bdeep bcount
for n in $sizes; do
  t0=$(now_ns); fill "$n"; t1=$(now_ns)
  echo "filled $n tasks in $(( (t1 - t0) / 1000000 )) ms"
  start_server
  : > "$work/f"; : > "$work/d"; : > "$work/bf"; : > "$work/bd"; : > "$work/bc"
  for _ in $(seq "$rounds"); do
    server_ms 1 >> "$work/f"; echo >> "$work/f"
    server_ms 100 >> "$work/d"; echo >> "$work/d"
    bare_ms page 0 >> "$work/bf"; echo >> "$work/bf"
    bare_ms page 1980 >> "$work/bd"; echo >> "$work/bd"
    bare_ms count 0 >> "$work/bc"; echo >> "$work/bc"
  done
  first[$n]=$(median < "$work/f"); deep[$n]=$(median < "$work/d")
  bfirst[$n]=$(median < "$work/bf"); bdeep[$n]=$(median < "$work/bd"); bcount[$n]=$(median < "$work/bc")
  echo "$n tasks: page 1 ${first[$n]} ms (bare ${bfirst[$n]} ms), page 100 ${deep[$n]} ms (bare ${bdeep[$n]} ms), bare count ${bcount[$n]} ms"
  echo "  server/bare page 1: $(ratio "${first[$n]}" "${bfirst[$n]}"), page 100: $(ratio "${deep[$n]}" "${bdeep[$n]}")"
  # The goal is for the largest size; the smaller ones show the trend.
  if [ "$n" = "${sizes##* }" ]; then
    goal "  page 100 / page 1 at $n (bare $(ratio "${bdeep[$n]}" "${bfirst[$n]}"))" "$(ratio "${deep[$n]}" "${first[$n]}")" "<=" 1.5
  else
    echo "  page 100 / page 1 at $n: $(ratio "${deep[$n]}" "${first[$n]}") (bare $(ratio "${bdeep[$n]}" "${bfirst[$n]}"))"
  fi

  if [ "$n" = 100000 ]; then
    : > "$work/t1"; : > "$work/t32"; : > "$work/ha"; : > "$work/hb"
    for _ in $(seq "$rounds"); do
      $load_cpus wrk -t1 -c1 -d"${secs}s" -s "$work/page1.lua" http://127.0.0.1:8884/ptark/gettark | rps >> "$work/t1"
      $load_cpus wrk -t4 -c32 -d"${secs}s" -s "$work/page1.lua" http://127.0.0.1:8884/ptark/gettark | rps >> "$work/t32"
      $load_cpus wrk -t1 -c4 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser | p99_ms >> "$work/ha"
      $load_cpus wrk -t4 -c32 -d"$((secs + 2))s" -s "$work/page1.lua" http://127.0.0.1:8884/ptark/gettark > /dev/null &
      load=$!
      sleep 1
      $load_cpus wrk -t1 -c4 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser | p99_ms >> "$work/hb"
      wait "$load" 2>/dev/null || true
    done
    t1=$(median < "$work/t1"); t32=$(median < "$work/t32")
    ha=$(median < "$work/ha"); hb=$(median < "$work/hb")
    b1=$(bare_rps 1); bn=$(bare_rps "$cores")
    echo "  list throughput: 1 connection $t1 req/s, 32 connections $t32 req/s (bare shells: 1 $b1/s, $cores at once $bn/s)"
    goal "  throughput 32 vs 1 (bare $cores vs 1: $(ratio "$bn" "$b1"))" "$(ratio "$t32" "$t1")" ">=" "$(awk -v c="$cores" 'BEGIN { print c / 2 }')"
    echo "  heartbeat p99: alone $ha ms, while 32 connections load the list $hb ms"
    goal "  heartbeat p99 loaded / alone" "$(ratio "$hb" "$ha")" "<=" 2
    $load_cpus wrk -t4 -c64 -d"${secs}s" -s "$work/page1.lua" http://127.0.0.1:8884/ptark/gettark > /dev/null &
    load=$!
    peak=0
    while kill -0 "$load" 2>/dev/null; do
      r=$(awk '/VmRSS/ { print $2 }' "/proc/$server/status" 2>/dev/null || echo 0)
      [ "${r:-0}" -gt "$peak" ] && peak=$r
      sleep 0.2
    done
    hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")
    bare_peak=$( { /usr/bin/time -f %M $srv_cpus sqlite3 "$db" < "$work/bare.sql" > /dev/null; } 2>&1 | tail -1)
    goal "  resident memory under 64 connections, MiB (peak since start $((hwm / 1024)) MiB; bare shell $((bare_peak / 1024)) MiB)" "$((peak / 1024))" "<=" 30
  fi
  stop_server
done

set -- $sizes
small=$1; large=${!#}
if [ "$large" != "$small" ]; then
  goal "page 1 at $large / at $small (bare $(ratio "${bfirst[$large]}" "${bfirst[$small]}"))" "$(ratio "${first[$large]}" "${first[$small]}")" "<=" 1.5
  goal "page 100 at $large / at $small (bare $(ratio "${bdeep[$large]}" "${bdeep[$small]}"))" "$(ratio "${deep[$large]}" "${deep[$small]}")" "<=" 1.5
  goal "bare count at $large / at $small" "$(ratio "${bcount[$large]}" "${bcount[$small]}")" "<=" 1.5
fi
echo "load average at the end: $(load_avg)"
