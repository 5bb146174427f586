#!/usr/bin/env bash
# Pages that must not grow with their table beyond their matching rows, at 10,000 / 100,000 /
# 1,000,000 rows, side by side with the bare statements each page runs (the sqlite3 shell on the
# same file, the same count and page statements):
#   - the task list (gettark) of production with the finished filter (the department's 2,000 live
#     tasks aside, every task has passed through production): goal <= 250 ms at 1,000,000;
#   - the same with a "contains" filter (pname), against that filter on the plain list;
#   - the ledger (get_ledger) without a filter and the operation-log page (get_operation_log):
#     goal <= 1.5x from 100,000 to 1,000,000 rows.
# Each figure is the median of ROUNDS rounds (default 5) of REPS requests (default 5).
# Usage: bench/pages_scale.sh
#   PIN=0,1  the server and the shell on these processors (curl runs on the others)
#   BUSY=n   n processor-bound loops on the PIN processors, each in a session of its own
#   SIZES="10000 100000 1000000"
# It binds the fixed ports: run it in a network namespace of its own beside other servers:
#   unshare -rn bash -c 'ip link set lo up; PIN=0,1 bench/pages_scale.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
reps=${REPS:-5}
sizes=${SIZES:-"10000 100000 1000000"}
. "$root/bench/common.sh"
"$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-pages-XXXXXX)
server=; keeper=; burners=""
cleanup() {
  [ -n "$server" ] && kill "$server" $keeper 2>/dev/null
  for p in $burners; do kill -- "-$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pin_setup
for _ in $(seq "${BUSY:-0}"); do
  ${srv_cpus} setsid timeout 7200 sh -c 'while :; do :; done' & burners="$burners $!"
done

inst=$work/inst
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$inst" >/dev/null
db=$inst/data/tark.db
mkdir -p "$inst/data"

# n tasks (production holds every (n/2000)th, the others are in stock and have passed through
# production and supply chain), n reports over the three nodes, n log entries of 20 users; every
# row of a real one's size.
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
  || '"plan_finished_date":"2024/06/01","promise_date":"2024/05/20","notes":"' || printf('%.600c', 'x') || '"}',
  3, CASE WHEN i % ($n / 2000) = 0 THEN 1 ELSE 0 END, 5, 0,
  'P' || (i % 500), '轴承座', '生产中', '', 'T' || i, '', '', '', '2024/05/20'
FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $n)
INSERT INTO [inspection_report] ([time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],
                                 [inspector],[auditor],[data],[file],[file_en])
SELECT '2024-05-06', '阀门' || (i % 50), CASE i % 3 WHEN 0 THEN '入库' WHEN 1 THEN '出库' ELSE '退库' END,
  'S' || i, '合格', '', '张三', '', '{"p_name_cn":"阀门","notes":"' || printf('%.800c', 'x') || '"}', 'a.pdf', 'b.pdf'
FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $n)
INSERT INTO [operation_log] ([username],[operation],[operation_time])
SELECT CASE WHEN i % 20 = 0 THEN 'admin' ELSE 'user' || (i % 20) END, '导出任务 ' || i, '2024-05-06 09:15:00' FROM k;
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
  (for _ in $(seq 7200); do
     curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" http://127.0.0.1:8884/ptark/refreshUser
     sleep 1
   done) &
  keeper=$!
}

stop_server() {
  kill "$keeper" "$server" 2>/dev/null
  wait "$keeper" "$server" 2>/dev/null || true
  server=; keeper=
}

# The pages: route, request fields.
declare -A route fields
route[finished]=gettark;   fields[finished]='"index":1,"count":20,"if_checked":true'
route[fin_like]=gettark;   fields[fin_like]='"index":1,"count":20,"if_checked":true,"pname":"轴"'
route[plain_like]=gettark; fields[plain_like]='"index":1,"count":20,"pname":"轴"'
route[ledger]=get_ledger;  fields[ledger]='"index":1,"count":20'
route[oplog]=get_operation_log; fields[oplog]='"index":1,"count":20'
pages="finished fin_like plain_like ledger oplog"

# The bare statements of each page, as the server sends them (values in place of the marks).
bare_sql() {
  local done="[del_flag]<>1 and ([scan_flag] & 1)<>0 and [stay_department_id]<>1"
  local live="[del_flag]<>1 and ([scan_flag] & 1)<>0 and [stay_department_id]=1"
  local like="[p_name] like '%轴%' escape '\\'"
  local cols="[ID],[time],[data],[start_department_id],[stay_department_id]"
  echo "select * from [user] where [username]='admin';"
  case $1 in
    finished) echo "select coalesce(sum([n]),0) from [plan_count] where $done;"
              echo "select $cols from [plan] where $done order by ID desc limit 20 offset 0;" ;;
    fin_like) echo "select count(ID) from [plan] where $like and $done;"
              echo "select $cols from [plan] where $like and $done order by ID desc limit 20 offset 0;" ;;
    plain_like) echo "select count(ID) from [plan] where $like and $live;"
              echo "select $cols from [plan] where $like and $live order by ID desc limit 20 offset 0;" ;;
    ledger) echo "select coalesce(sum([n]),0) from [inspection_report_count];"
            echo "select [ID],[time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],[inspector],[auditor],[file],[data],[file_en] from [inspection_report] order by ID desc limit 20 offset 0;" ;;
    oplog) echo "select coalesce(sum([n]),0) from [operation_log_count];"
           echo "select [ID],[username],[operation],[operation_time] from [operation_log] order by ID desc limit 20 offset 0;" ;;
  esac
}

# Milliseconds per page, the median of `reps` requests (curl's own time from its connect).
server_ms() {
  local body="{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\",${fields[$1]}}"
  for _ in $(seq "$reps"); do
    $load_cpus curl -s -o /dev/null -w '%{time_total}\n' -d "$body" "http://127.0.0.1:8884/ptark/${route[$1]}"
  done | awk '{ print $1 * 1000 }' | median
}
# The shell's own timer of each statement, summed, so that its start is not counted.
bare_ms() {
  { echo ".timer on"; for _ in $(seq "$reps"); do bare_sql "$1"; done; } > "$work/bare.sql"
  $srv_cpus sqlite3 "$db" < "$work/bare.sql" |
    awk -v n="$reps" '/^Run Time: real/ { t += $4 } END { printf "%.3f", t * 1000 / n }'
}

echo "pages at ${sizes// /, } rows; ${PIN:+pinned to $PIN, }busy loops: ${BUSY:-0}; $rounds rounds of $reps; load average $(load_avg)"
declare -A ms bms
for n in $sizes; do
  t0=$(now_ns); fill "$n"; t1=$(now_ns)
  echo "filled $n rows of each table in $(( (t1 - t0) / 1000000 )) ms"
  start_server
  for p in $pages; do server_ms "$p" > /dev/null; done  # warm-up
  for p in $pages; do : > "$work/s.$p"; : > "$work/b.$p"; done
  for _ in $(seq "$rounds"); do
    for p in $pages; do
      server_ms "$p" >> "$work/s.$p"
      bare_ms "$p" >> "$work/b.$p"; echo >> "$work/b.$p"
    done
  done
  for p in $pages; do
    ms[$p.$n]=$(median < "$work/s.$p"); bms[$p.$n]=$(median < "$work/b.$p")
    echo "  $n $p: server ${ms[$p.$n]} ms, bare statements ${bms[$p.$n]} ms, ratio $(ratio "${ms[$p.$n]}" "${bms[$p.$n]}")"
  done
  stop_server
done

set -- $sizes
large=${!#}
goal "finished-filter task list at $large rows, ms (bare ${bms[finished.$large]})" "${ms[finished.$large]}" "<=" 250
goal "finished + contains / plain + contains at $large (bare $(ratio "${bms[fin_like.$large]}" "${bms[plain_like.$large]}"))" \
  "$(ratio "${ms[fin_like.$large]}" "${ms[plain_like.$large]}")" "<=" 1
if [ -n "${ms[ledger.100000]:-}" ] && [ -n "${ms[ledger.1000000]:-}" ]; then
  for p in ledger oplog finished; do
    goal "$p page at 1,000,000 / at 100,000 (bare $(ratio "${bms[$p.1000000]}" "${bms[$p.100000]}"))" \
      "$(ratio "${ms[$p.1000000]}" "${ms[$p.100000]}")" "<=" 1.5
  done
fi
echo "load average at the end: $(load_avg)"
