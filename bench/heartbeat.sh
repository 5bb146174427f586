#!/usr/bin/env bash
# Heartbeats per second and their 99th-percentile latency on loopback, measured alone and again
# while 40 clients keep the database busy with user lists (more at once than the server runs).
# Usage: bench/heartbeat.sh [seconds per measurement]   (ROUNDS=n, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
WITH_BENCH=1 "$root/scripts/setup.sh"
"$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

inst=$work/inst
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$inst"
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
# Enough users that a page of the list is real work for the database.
{
  echo "begin;"
  for i in $(seq 2000); do
    echo "insert into [user] ([username],[password],[role_name],[role_id],[department],[department_id],[state]) values ('u$i','x','普通',2,'生产',1,'状态1');"
  done
  echo "commit;"
} | sqlite3 "$inst/data/tark.db"
(cd "$inst" && exec ./tarkd >/dev/null 2>&1) &
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done

uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login | sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p')
[ -n "$uuid" ] || { echo "login failed"; exit 1; }

cat > "$work/hb.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"username":"admin","uuid":"$uuid"}'
wrk.headers["Content-Type"] = "application/json"
LUA
cat > "$work/users.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"opuser":"admin","opuser_uuid":"$uuid","id":"u1","index":3,"count":50}'
wrk.headers["Content-Type"] = "application/json"
LUA

# p99 in milliseconds from wrk's latency distribution.
p99_ms() { awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }'; }
rps() { awk '/Requests\/sec/ { print $2 }'; }

# Rounds of: heartbeats alone, then heartbeats while the user lists run. The medians of the
# rounds are compared, so one disturbed round on a shared machine does not decide the figure.
rounds=${ROUNDS:-3}
: > "$work/alone.p99"; : > "$work/busy.p99"
for r in $(seq "$rounds"); do
  wrk -t2 -c8 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser > "$work/alone.txt"
  wrk -t2 -c40 -d"$((secs + 4))s" -s "$work/users.lua" http://127.0.0.1:8884/ptark/getUsers > "$work/load.txt" &
  load=$!
  sleep 2
  wrk -t2 -c8 -d"${secs}s" --latency -s "$work/hb.lua" http://127.0.0.1:8884/ptark/refreshUser > "$work/busy.txt"
  wait "$load" 2>/dev/null || true
  a_rps=$(rps < "$work/alone.txt"); a_p99=$(p99_ms < "$work/alone.txt")
  b_rps=$(rps < "$work/busy.txt"); b_p99=$(p99_ms < "$work/busy.txt")
  u_rps=$(rps < "$work/load.txt")
  echo "$a_p99" >> "$work/alone.p99"; echo "$b_p99" >> "$work/busy.p99"
  echo "round $r: heartbeat alone $a_rps req/s, p99 $a_p99 ms; db busy $b_rps req/s, p99 $b_p99 ms (user lists meanwhile: $u_rps req/s)"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
a=$(median < "$work/alone.p99"); b=$(median < "$work/busy.p99")
echo "median p99 of $rounds rounds: alone $a ms, db busy $b ms"
awk -v a="$a" -v b="$b" 'BEGIN { printf "p99 ratio busy/alone: %.2f (goal < 2)\n", b / a }'
