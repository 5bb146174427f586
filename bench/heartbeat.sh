#!/usr/bin/env bash
# Heartbeats per second and their 99th-percentile latency on loopback, measured alone and again
# while other clients keep the workers and the database busy.
# Usage: bench/heartbeat.sh [seconds per measurement]
#   ROUNDS=n   rounds, default 3; the medians of their p99 are compared
#   PIN=0,1    the server on these processors, wrk on the others (any list taskset takes)
#   LOAD=users 40 connections of user lists (2,000 users), more at once than the server runs
#   LOAD=list  32 connections of the task list (gettark, 20 rows, 100,000 tasks)
#   CONNS=n    connections of the load instead
# It binds the fixed ports: run it in a network namespace of its own beside other servers:
#   unshare -rn bash -c 'ip link set lo up; bench/heartbeat.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
load_kind=${LOAD:-users}
. "$root/bench/common.sh"
command -v wrk >/dev/null || WITH_BENCH=1 "$root/scripts/setup.sh"
"$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
pin_setup

inst=$work/inst
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$inst" >/dev/null
db=$inst/data/tark.db
mkdir -p "$inst/data"
sqlite3 "$db" < "$root/db/sqlite.sql"
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
case $load_kind in
  users)
    conns=${CONNS:-40}
    # Enough users that a page of the list is real work for the database.
    {
      echo "begin;"
      for i in $(seq 2000); do
        echo "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) values ('u$i','x','普通',2,'生产',1,'状态1');"
      done
      echo "commit;"
    } | sqlite3 "$db"
    ;;
  list)
    conns=${CONNS:-32}
    # 100,000 tasks of a real task's size, 2,000 of them in the caller's department (production).
    sqlite3 "$db" > /dev/null <<SQL
PRAGMA journal_mode=WAL;
begin;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100000)
INSERT INTO [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],
                    [p_id],[p_name],[p_state],[group_name],[task_id],[conveyer],[rmd_id],[p_user],[promise_date])
SELECT '2024-05-06 09:15:00', 202405,
  '{"product_id":"P' || (i % 500) || '","product_name":"轴承座","total_num":"10","plan_state":"生产中",'
  || '"notes":"' || printf('%.600c', 'x') || '"}',
  3, CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END, 5, 0,
  'P' || (i % 500), '轴承座', '生产中', '', 'T' || i, '', '', '', '2024/05/20'
FROM k;
commit;
SQL
    ;;
  *) echo "LOAD is users or list, not $load_kind"; exit 2 ;;
esac
(cd "$inst" && exec $srv_cpus ./tarkd >/dev/null 2>&1) &
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done

uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login | sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p')
[ -n "$uuid" ] || { echo "login failed"; exit 1; }

# A page sends a heartbeat now and then, it does not flood the server with them: each connection
# waits 5 ms between its heartbeats, so that their latency is measured, not the queue of a
# saturated loop.
cat > "$work/hb.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"username":"admin","uuid":"$uuid"}'
wrk.headers["Content-Type"] = "application/json"
function delay() return 5 end
LUA
if [ "$load_kind" = users ]; then
  route=getUsers; expect='"u1'
  body="{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\",\"id\":\"u1\",\"index\":3,\"count\":50}"
else
  route=gettark; expect='"CreateTime"'
  body="{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\",\"index\":1,\"count\":20}"
fi
cat > "$work/load.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA
# The load must answer real pages, not empty ones.
curl -s -d "$body" "http://127.0.0.1:8884/ptark/$route" | grep -qF "$expect" || { echo "$route answers no rows"; exit 1; }

echo "cores: $cores${PIN:+ (pinned to $PIN)}, load: $conns connections on $route, load average $(load_avg)"
# Rounds of: heartbeats alone, then heartbeats while the load runs. The medians of the rounds are
# compared, so one disturbed round on a shared machine does not decide the figure.
rounds=${ROUNDS:-3}
: > "$work/alone.p99"; : > "$work/busy.p99"
for r in $(seq "$rounds"); do
  $load_cpus wrk -t2 -c8 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser > "$work/alone.txt"
  $load_cpus wrk -t2 -c"$conns" -d"$((secs + 4))s" -s "$work/load.lua" "http://127.0.0.1:8884/ptark/$route" > "$work/load.txt" &
  load=$!
  sleep 2  # the load's connections are all open and busy
  $load_cpus wrk -t2 -c8 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser > "$work/busy.txt"
  wait "$load" 2>/dev/null || true
  a_rps=$(rps < "$work/alone.txt"); a_p99=$(p99_ms < "$work/alone.txt")
  b_rps=$(rps < "$work/busy.txt"); b_p99=$(p99_ms < "$work/busy.txt")
  u_rps=$(rps < "$work/load.txt")
  echo "$a_p99" >> "$work/alone.p99"; echo "$b_p99" >> "$work/busy.p99"
  echo "round $r: heartbeat alone $a_rps req/s, p99 $a_p99 ms; loaded $b_rps req/s, p99 $b_p99 ms ($route meanwhile: $u_rps req/s)"
done

a=$(median < "$work/alone.p99"); b=$(median < "$work/busy.p99")
echo "median p99 of $rounds rounds: alone $a ms, loaded $b ms"
goal "heartbeat p99 loaded / alone" "$(ratio "$b" "$a")" "<=" 2
echo "load average at the end: $(load_avg)"
