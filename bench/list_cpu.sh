#!/usr/bin/env bash
# Processor time of one task-list page (/ptark/gettark: 20 tasks of the caller's department, page 1
# and page 100) in the server, side by side in one run with its physical anchor: the two statements
# the page runs (the count and the page) on the same file through the same ODBC driver, each
# prepared once (bench/list_page_bench.cpp). The plan table holds 10,000, 100,000 and 1,000,000
# tasks while the department keeps the same 2,000 live ones (the fill of bench/list_scale.sh).
#   server: every server thread's time, as the kernel counts it, over PAGES pages sent one after
#           another on one connection, per page
#   anchor: the anchor process's own time over PAGES runs of the two statements, per page
# Medians of ROUNDS rounds (default 5); goal: server / anchor <= 2 at the largest size.
# Usage: bench/list_cpu.sh [BUILD_DIR]
#   PIN=0,1   the server and the anchor on these processors (the client on the others, or on
#             CLIENT_PIN)
#   BUSY=1    two processor-bound programs on the processors of PIN for the whole run
#   PAGES=2000 SIZES="10000 100000 1000000" ROUNDS=5; NO_BUILD=1 uses the binaries as they are
# It binds the fixed ports: run it in a network namespace of its own beside other servers:
#   unshare -n bash -c 'ip link set lo up; bench/list_cpu.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pages=${PAGES:-2000}
rounds=${ROUNDS:-5}
sizes=${SIZES:-"10000 100000 1000000"}
PIN=${PIN:-0,1}
. "$root/bench/common.sh"
# NO_BUILD=1: the binaries in BUILD_DIR as they are.
[ "${NO_BUILD:-0}" = 1 ] ||
  BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd --target list_page_bench >/dev/null
build=$(cd "$build" && pwd)
anchor=$build/list_page_bench
work=$(mktemp -d /tmp/tark-list-cpu-XXXXXX)
server=; keeper=; burners=""
cleanup() {
  for p in $keeper $server $burners; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

pin_setup
# CLIENT_PIN: the client's processors, where the others of the machine are not all free.
if [ -n "${CLIENT_PIN:-}" ]; then load_cpus="taskset -c $CLIENT_PIN"; fi
if [ "${BUSY:-0}" = 1 ]; then
  # At normal priority, outside any service unit, on the server's processors; ended with the run.
  for _ in 1 2; do
    taskset -c "$PIN" timeout 3600 sh -c 'while :; do :; done' & burners="$burners $!"
  done
fi

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst" >/dev/null
db=$inst/data/tark.db
mkdir -p "$inst/data"

# The department (production, id 1, bit 1) holds every (N/2000)th task; the others are in stock
# and have passed through production and supply chain. Records are of a real task's size.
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
  local uuid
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
    printf '{"opuser":"admin","opuser_uuid":"%s","index":%d,"count":20}' "$uuid" "$page" > "$work/page$page.json"
  done
}

stop_server() {
  kill "$keeper" "$server" 2>/dev/null || true
  wait "$keeper" "$server" 2>/dev/null || true
  server=; keeper=
}

# Microseconds of processor time per page: the server's, and the anchor's for the same page.
server_us() { timeout 300 $load_cpus "$anchor" post "$server_pid" 8884 "$work/page$1.json" "$pages" | awk '{ print $2 }'; }
bare_us() { timeout 300 $srv_cpus "$anchor" "$db" bare "$pages" "$1" 2>/dev/null | awk '{ print $2 }'; }

echo "server and anchor on processors $PIN, busy: ${BUSY:-0}, $rounds rounds of $pages pages, load average $(load_avg)"
for n in $sizes; do
  fill "$n"
  start_server
  # The server's process, not the subshell that started it.
  server_pid=$(pgrep -P "$server" tarkd || echo "$server")
  for page in 1 100; do
    : > "$work/s"; : > "$work/b"
    for _ in $(seq "$rounds"); do
      server_us "$page" >> "$work/s"
      bare_us "$page" >> "$work/b"
    done
    s=$(median < "$work/s"); b=$(median < "$work/b")
    line="$n tasks, page $page: server ${s} us, bare statements ${b} us, load average $(load_avg)"
    if [ "$n" = "${sizes##* }" ]; then
      goal "$line; server / bare" "$(ratio "$s" "$b")" "<=" 2
    else
      echo "$line; server / bare: $(ratio "$s" "$b")"
    fi
  done
  stop_server
done
echo "load average at the end: $(load_avg)"
