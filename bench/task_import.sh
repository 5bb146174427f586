#!/usr/bin/env bash
# Time of one import of N tasks (default 1000) in one request to the installed server, beside the
# time of N bare inserts of task rows through the same database layer, and their ratio.
# Usage: bench/task_import.sh [BUILD_DIR] [N]
# Builds tarkd, tark-useradd and task_insert_bench (the bench program of this folder) in BUILD_DIR;
# should task_insert_bench be missing, the bare inserts are timed with the sqlite3 client instead,
# and the output says so. Uses the fixed ports 8884-8886.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd --target task_insert_bench >/dev/null
build=$(cd "$build" && pwd)
n=${2:-1000}
work=$(mktemp -d /tmp/tark-bench-import-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$root/scripts/install.sh" "$build" "$work/inst" >/dev/null
cd "$work/inst"
echo benchpw | ./tark-useradd admin >/dev/null
db=data/tark.db
# N products, so that each imported row finds its own product.
sqlite3 "$db" "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $n)
               INSERT INTO [sap] ([p_id],[p_name],[data]) SELECT 'P' || i, '产品' || i, '' FROM c;"

./tarkd >/dev/null 2>&1 &
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done

demand=$(date -d '+10 days' +%Y/%m/%d)
uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login | jq -r .uuid)
{
  printf '{"opuser":"admin","opuser_uuid":"%s","data":[' "$uuid"
  for i in $(seq "$n"); do
    [ "$i" -gt 1 ] && printf ','
    printf '{"task_id":"T-%d","product_id":"P%d","total_num":"5","demand_date":"%s","rdm_id":"#1234","conveyer":"交付人","plan_state":"","group_name":"一组"}' \
      "$i" "$i" "$demand"
  done
  printf ']}'
} > "$work/body.json"

import_s=$(curl -s -o "$work/reply.json" -w '%{time_total}' --data-binary @"$work/body.json" \
  http://127.0.0.1:8884/ptark/importTark)
reply=$(cat "$work/reply.json")
[ "$(jq -r .r <<<"$reply")" = 0 ] || { echo "import failed: $reply" >&2; exit 1; }
rows=$(sqlite3 "$db" "select count(*) from [plan]")
[ "$rows" = "$n" ] || { echo "import wrote $rows rows, expected $n" >&2; exit 1; }
import_ms=$(awk -v s="$import_s" 'BEGIN { printf "%.1f", s * 1000 }')

if [ -x "$build/task_insert_bench" ]; then
  label="bare inserts through the ODBC pool (task_insert_bench)"
  bare_ms=$("$build/task_insert_bench" "$db" "$n" | awk '/bare_inserts_ms/ {print $2}')
else
  label="bare inserts through the sqlite3 client (NOT the ODBC layer: task_insert_bench not built)"
  for i in $(seq "$n"); do
    echo "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) values ('2024-01-01 00:00:00',202401,'{}',1,1,1,0,'P$i','产品$i','','待分解','一组','T-$i','交付人','1234');"
  done > "$work/bare.sql"
  start=$(date +%s%N)
  sqlite3 "$db" < "$work/bare.sql"
  bare_ms=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
fi

echo "import of $n tasks in one request: $import_ms ms"
echo "$n $label: $bare_ms ms"
awk -v a="$import_ms" -v b="$bare_ms" 'BEGIN { printf "ratio import/bare inserts: %.2f\n", a / b }'
