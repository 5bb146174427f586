#!/usr/bin/env bash
# One user's task list (gettark) while another user's bulk request runs, against the same page
# alone: the p99 of the page, one connection asking page after page, for each bulk request:
#   - an import of 40,000 program files (import_pf) and of 600,000 products (import_p);
#   - a task import of 20,000 rows (importTark) and a transfer of 30,000 ids (task_transfer);
#   - an export of every task of the table (exportTark; 1,000,000 at the largest size);
#   - report submissions of 10 units each, as many at once as there are workers, so that they
#     wait on the PDF queue (post_report), until the PDF loop has written all their files.
# The table holds SIZES tasks (the list user's department keeps 2,000 of them); a line per ratio
# with its goal, met or not, and the load average. Each bulk request alone is also timed against
# the processor time the server spent on it: with BUSY loops beside it, wall / processor shows how
# long it waited for a processor (about 1.5 when it shares two processors with two loops as an
# equal, far more when it runs below them). The list user works in the delivery department,
# which no bulk request writes to: the transfer moves its ids into production and the task import
# puts its rows in the bulk user's department (production), so a page of production would count
# up to 32,000 tasks beside them against 2,000 alone, and measure its own growing work (8.7 ms at
# 32,000 against 2-3 ms at 2,000, alone), not what the bulk request keeps it waiting.
# Usage: bench/fairness.sh
#   PIN=0,1  the server on these processors, the page client and the bulk clients on the others
#            (a 2-core machine)
#   BUSY=n   n processor-bound loops on the server's processors for the whole run, each in a
#            session of its own; the server is not (a server started by hand, with no service
#            unit or session of its own to share the processors as a group)
#   SIZES="10000 100000 1000000" (default 1000000); SCALE=n divides the bulk requests' sizes
#   CASES="pf products tasks transfer export reports" to run some of them
#   RUNS=n   rounds of each case (default 3): the medians of the page's p99 alone and beside
# It binds the fixed ports: run it in a network namespace of its own beside other servers:
#   unshare -rn bash -c 'ip link set lo up; bench/fairness.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=${SIZES:-1000000}
scale=${SCALE:-1}
cases=${CASES:-"pf products tasks transfer export reports"}
. "$root/bench/common.sh"
command -v wrk >/dev/null || WITH_BENCH=1 "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
[ -n "${BUILD_DIR:-}" ] || "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-fair-XXXXXX)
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
# The busy loops run on the server's processors (all of them when it is not pinned), each in a
# session of its own as another program of the machine would be: the kernel then shares the
# processors between the programs first and among a program's threads second (autogroup).
for _ in $(seq "${BUSY:-0}"); do
  ($srv_cpus setsid timeout 3600 sh -c 'while :; do :; done') & burners="$burners $!"
done
# Everything else this script starts (the bulk clients, the heartbeats that keep the sessions,
# the counts of written PDFs) runs beside the page's client, off the server's processors: the
# clients of a 2-core server are elsewhere, and the 32 curl processes of the report submissions
# there would share the server's processors with its workers.
[ -n "$load_cpus" ] && taskset -pc "${load_cpus#taskset -c }" $$ >/dev/null

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst" >/dev/null
db=$inst/data/tark.db
mkdir -p "$inst/data"
api=http://127.0.0.1:8884/ptark
pf_n=$((40000 / scale)); products_n=$((600000 / scale)); tasks_n=$((20000 / scale))
transfer_n=$((30000 / scale)); reports_n=32

# Every (N/2000)th task stays in delivery (the list user's department, with the visited bits of
# supply chain and delivery); the others are in stock, having passed supply chain and production,
# where the bulk user's export (of the tasks production has handed on) finds them. The transfer_n
# tasks after them wait in quality control for the transfer into production.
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
  3, CASE WHEN i % ($n / 2000) = 0 THEN 4 ELSE 0 END, CASE WHEN i % ($n / 2000) = 0 THEN 12 ELSE 5 END, 0,
  'P' || (i % 500), '轴承座', '生产中', '', 'T' || i, '', '', '', '2024/05/20'
FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $transfer_n)
INSERT INTO [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],[del_flag],
                    [p_id],[p_name],[p_state],[group_name],[task_id],[conveyer],[rmd_id],[p_user],[promise_date])
SELECT '2024-05-06 09:15:00', 202405, '{"product_id":"Q' || i || '","product_name":"轴承座","total_num":"5"}',
  2, 2, 2, 0, 'Q' || i, '轴承座', '待分解', '一组', 'X' || i, '', '', '', '2024/05/20'
FROM k;
commit;
SQL
  transfer_first=$(sqlite3 "$db" "select min(ID) from [plan] where [task_id]='X1'")
  # Production keeps two users (bulk and floor), so that a transfer writes two message copies of
  # each task, as it did when the list user was one of production's.
  (cd "$inst" && for u in admin bulk floor; do echo benchpw | ./tark-useradd $u >/dev/null; done)
  sqlite3 "$db" "update [user] set [department]='交付', [department_id]=4 where [username]='admin'"
}

login() { curl -s -d "{\"username\":\"$1\",\"password\":\"benchpw\"}" $api/login | sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p'; }

# The server runs in this script's session, as one started by hand does: nothing but its own threads'
# priorities shares the processors between it and the busy loops.
start_server() {
  (cd "$inst" && exec $srv_cpus ./tarkd >/dev/null 2>&1) &
  server=$!
  for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
  uuid=$(login admin); buuid=$(login bulk)
  [ -n "$uuid" ] && [ -n "$buuid" ] || { echo "login failed"; exit 1; }
  # Sessions go offline 7 s after the last heartbeat: one a second keeps both alive.
  (for _ in $(seq 7200); do
     for u in "admin $uuid" "bulk $buuid"; do
       set -- $u
       curl -s -o /dev/null -d "{\"username\":\"$1\",\"uuid\":\"$2\"}" $api/refreshUser
     done
     sleep 1
   done) &
  keeper=$!
}

stop_server() {
  kill "$keeper" "$server" 2>/dev/null
  wait "$keeper" "$server" 2>/dev/null || true
  server=; keeper=
}

caller() { printf '"opuser":"bulk","opuser_uuid":"%s"' "$buuid"; }
bodies() {
  local c; c=$(caller)
  # rows N FORMAT: N rows of FORMAT (a printf format taking the row's number once a %s), comma-separated
  rows() { seq "$1" | awk -v f="$2" 'NR > 1 { printf "," } { printf f, $1, $1, $1 }'; }
  printf '{%s,"data":[%s]}' "$c" "$(rows "$pf_n" '{"p_id":"F%s","p_name":"件%s","plan_name":"程序%s"}')" > "$work/pf.json"
  printf '{%s,"data":[%s]}' "$c" "$(rows "$products_n" '{"p_id":"S%s","p_name":"产品%s"}')" > "$work/products.json"
  printf '{%s,"data":[%s]}' "$c" "$(rows "$tasks_n" '{"task_id":"I-%s","product_id":"P1","total_num":"5","demand_date":"2030/01/01","rdm_id":"#1","conveyer":"交付人","plan_state":"","group_name":"一组"}')" > "$work/tasks.json"
  printf '{%s,"department_name":"生产","id":[%s]}' "$c" "$(seq -s, "$transfer_first" $((transfer_first + transfer_n - 1)))" > "$work/transfer.json"
  printf '{%s,"if_checked":true}' "$c" > "$work/export.json"
  printf '{%s,"data":{"p_name_cn":"阀门","time":"2024-05-06","inspection_node":"入库","serial_sets":"%s","inspection_data":[]}}' \
    "$c" "$(seq -f 'S%g' -s, 10)" > "$work/reports.json"
  cat > "$work/page.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"opuser":"admin","opuser_uuid":"$uuid","index":1,"count":20}'
LUA
}

route_of() { case $1 in pf) echo import_pf ;; products) echo import_p ;; tasks) echo importTark ;;
  transfer) echo task_transfer ;; export) echo exportTark ;; reports) echo post_report ;; esac; }

# The server's processor time so far, in clock ticks.
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }

# Runs the bulk case once (every report submission at once for "reports"); prints its seconds and,
# when `2` is given, the server's processor seconds meanwhile.
run_bulk() {
  local route t0 t1 c0 pids=""
  route=$(route_of "$1")
  c0=$(server_ticks)
  t0=$(now_ns)
  if [ "$1" = reports ]; then
    local pdfs want
    pdfs=$(find "$inst/upload_report_file" -name '*.pdf' 2>/dev/null | wc -l)
    for _ in $(seq "$reports_n"); do
      curl -s -o /dev/null -H 'Content-Type: application/json' --data-binary @"$work/reports.json" "$api/$route" & pids="$pids $!"
    done
    for p in $pids; do wait "$p"; done
    # The submissions are answered once their reports are queued; their work ends when the PDF
    # loop has written both files of every report (at most 10 minutes).
    want=$((pdfs + reports_n * 10 * 2))
    for _ in $(seq 6000); do
      [ "$(find "$inst/upload_report_file" -name '*.pdf' | wc -l)" -ge "$want" ] && break
      sleep 0.1
    done
  else
    curl -s -o "$work/bulk_reply" -H 'Content-Type: application/json' --data-binary @"$work/$1.json" "$api/$route"
    if grep -q '"r":' "$work/bulk_reply" && ! grep -q '"r":0' "$work/bulk_reply"; then
      echo "  $route answered $(head -c 200 "$work/bulk_reply")" >&2
    fi
  fi
  t1=$(now_ns)
  if [ "${2:-}" = cpu ]; then
    awk -v d=$((t1 - t0)) -v c=$(($(server_ticks) - c0)) -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.2f %.2f", d / 1e9, c / hz }'
  else
    awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e9 }'
  fi
}

# Puts the table back after a case that wrote to it.
reset_case() {
  sqlite3 -cmd ".timeout 30000" "$db" > /dev/null <<SQL
begin;
delete from [plan_file]; delete from [sap]; delete from [plan] where [task_id] like 'I-%';
insert into [sap] ([p_id],[p_name],[data]) values ('P1','产品1','');
update [plan] set [stay_department_id]=2, [scan_flag]=2 where [task_id] like 'X%';
delete from [message]; delete from [update_history]; delete from [inspection_report];
commit;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
}

# p99 of the page in ms over `secs` seconds.
page_p99() {
  # A page held past wrk's timeout would count as an error, not in the latencies.
  $load_cpus wrk -t1 -c1 -d"${1}s" --timeout 60s --latency -s "$work/page.lua" "$api/gettark" | p99_ms
}

echo "cores: $cores${PIN:+ (pinned to $PIN)}, busy loops: ${BUSY:-0}, load average $(load_avg)"
for n in $sizes; do
  fill "$n"
  start_server
  bodies
  reset_case  # also puts in the product the task import names
  page_p99 2 > /dev/null  # warm-up
  echo "--- $n tasks in the table"
  for k in $cases; do
    [ "$k" = export ] && label="export of $n tasks" || label=$k
    # How long the bulk request runs alone decides how long the page is measured beside it.
    read -r d cpu <<<"$(run_bulk "$k" cpu)"; reset_case
    secs=$(awk -v d="$d" 'BEGIN { s = int(d * 0.8); print (s < 1) ? 1 : s }')
    # RUNS rounds of the page alone and beside the bulk request; the medians of each are compared.
    alones="" besides=""
    for _ in $(seq "${RUNS:-3}"); do
      alones+=" $(page_p99 "$secs")"
      run_bulk "$k" > "$work/during_bulk" &
      bulk=$!
      besides+=" $(page_p99 "$secs")"
      wait "$bulk"
      reset_case
    done
    alone=$(printf '%s\n' $alones | median); beside=$(printf '%s\n' $besides | median)
    case $k in
      pf) label="import of $pf_n program files" ;; products) label="import of $products_n products" ;;
      tasks) label="task import of $tasks_n rows" ;; transfer) label="transfer of $transfer_n ids" ;;
      reports) label="$reports_n report submissions of 10 units" ;;
    esac
    echo "  $label: ${d} s alone, the server's processor time ${cpu} s (wall / processor $(ratio "$d" "$cpu")); page p99 alone $alone ms, beside it $beside ms over ${secs} s (medians of ${RUNS:-3})"
    goal "  page p99 beside the $label / alone" "$(ratio "$beside" "$alone")" "<=" 3
  done
  stop_server
done
echo "load average at the end: $(load_avg)"
