#!/usr/bin/env bash
# The product export and the task export against the sqlite3 shell writing the same columns as CSV, side by side
# on one database file, at several table sizes; and the server's peak memory per size.
# The products (10 steps each) and tasks (3 steps each, all in production) are filled by the script itself
# with the sqlite3 shell. Each size: the server is started fresh, then RUNS exports and RUNS shell
# runs alternate; the medians are compared, one line per ratio with its goal, and beside it the
# ratio of the processor times (the server's over the export, the shell's over its statement),
# which a busy machine disturbs less. An export's figure is
# its request as curl times it (connect to last byte of the reply, without curl's own start), the
# server's own figure beside it; the shell's is the statement's time by its timer (.timer on),
# its CSV written to a file (.output), without the shell's start either. Needs ports 8884-8886 free (run it
# in a network namespace of its own: unshare -rn bash -c 'ip link set lo up; bench/export_sap.sh').
# Usage: bench/export_sap.sh [--cores LIST | --cores2] [sizes...]   (default sizes: 10000 100000 1000000)
#   --cores LIST  pins the server and the shell to the same processors (taskset's list: 2,3 or 2-7)
#   --cores2      the same with the two processors in CORES (default 4,5)
#   RUNS=n        runs per side and size (default 5)
#   EXPORTS=...   the exports to measure (default "export_sap exportTark")
#   BUSY=n        n processor-bound loops on the same processors beside the whole run (the busy case)
#   DEADLINE=s    seconds one export, one shell run or the server's start may take (default 900)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=""
case "${1:-}" in
  --cores) cpus=${2:?--cores needs a processor list}; shift 2 ;;
  --cores2) cpus=${CORES:-4,5}; shift ;;
esac
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
runs=${RUNS:-5}
exports=${EXPORTS:-"export_sap exportTark"}
deadline=${DEADLINE:-900}
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-export-bench-XXXXXX)
server=""
beat=""
burners=()
stop_server() {
  if [ -n "$beat" ]; then kill "$beat" 2>/dev/null || true; wait "$beat" 2>/dev/null || true; beat=""; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; fi
}
cleanup() {
  stop_server
  for p in "${burners[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "$*" >&2; exit 1; }

for p in 8884 8885 8886; do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then die "port $p is in use"; fi
done

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst"
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
api=http://127.0.0.1:8884/ptark
db=$inst/data/tark.db
ns() { date +%s%N; }
# Waits until "$@" succeeds, trying every tenth of a second for at most $1 seconds.
wait_for() {
  local secs=$1; shift
  local until=$(( $(ns) + secs * 1000000000 ))
  until "$@"; do
    [ "$(ns)" -lt "$until" ] || return 1
    sleep 0.1
  done
}
probe() { curl -sf -o /dev/null --max-time 2 http://127.0.0.1:8884/test; }
has_schema() { sqlite3 "$db" 'select count(*) from [sap]' >/dev/null 2>&1; }

uuid=""
start_server() {
  (cd "$inst" && exec "${pin[@]}" ./tarkd >>"$work/tarkd.out" 2>&1) &
  server=$!
  wait_for 60 probe || { echo "tarkd did not answer:" >&2; tail -5 "$work/tarkd.out" >&2; exit 1; }
  kill -0 "$server" 2>/dev/null || { echo "tarkd did not start:" >&2; tail -5 "$work/tarkd.out" >&2; exit 1; }
  uuid=$(curl -sf --max-time 30 -d '{"username":"admin","password":"benchpw"}' "$api/login" | jq -r .uuid) || uuid=""
  [ -n "$uuid" ] && [ "$uuid" != null ] || die "login failed"
  # The caller checks want a heartbeat at most 6 seconds old; bounded to a few hours.
  (for ((k = 0; k < 7200; k++)); do
     curl -s -o /dev/null --max-time 2 -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" "$api/refreshUser"
     sleep 2
   done) &
  beat=$!
}
# The server's processor time so far (user and system, all threads), in ms.
cpu_ms() { awk -v t="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) * 1000 / t }' "/proc/$server/stat"; }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$server/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start lays out the schema; the shell fills the table while no server runs.
start_server
wait_for 60 has_schema || die "no schema in $db"
stop_server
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
      '$step_json,$step_json,$step_json' || ']}', 1, 1, 1, 0, printf('P%07d', i % 5000), '产品', 'T' || i from c;" >/dev/null
}

for _ in $(seq "${BUSY:-0}"); do
  (exec "${pin[@]}" timeout 14400 sh -c 'while :; do :; done') &
  burners+=("$!")
done

# One export: its time over HTTP in ms on stdout once its file is there with the rows expected.
export_once() {
  local route=$1 rows_expected=$2 out reply file got c0 c1
  c0=$(cpu_ms)
  out=$(curl -sS --max-time "$deadline" -o "$work/reply" -w '%{http_code} %{time_total}' \
        -d "{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\"}" "$api/$route") || die "$route: no reply ($out)"
  [ "${out%% *}" = 200 ] || die "$route answered HTTP ${out%% *}"
  reply=$(cat "$work/reply")
  file=$(jq -r '.fileId // empty' <<< "$reply" 2>/dev/null) || file=""
  [ -n "$file" ] || die "$route answered no file: ${reply:0:200}"
  # The file is renamed into place before the reply; a slow file system gets a while to show it.
  wait_for 30 test -f "$inst/file/$file" || die "$route: $file is not there"
  got=$(( $(wc -l < "$inst/file/$file") - 1 ))
  [ "$got" = "$rows_expected" ] || die "$route wrote $got rows of $rows_expected"
  c1=$(cpu_ms)
  rm -f "$inst/file/$file"
  awk -v s="${out#* }" -v c=$(( c1 - c0 )) 'BEGIN { printf "%d %d\n", s * 1000 + 0.5, c }'
}

# One run of the bare statement in the shell, its CSV written to a file: the statement's own time
# in ms as the shell's timer reports it, so neither side counts the start of its process, and its
# processor time (user and system) in ms.
shell_once() {
  local out
  out=$(printf '.output %s\n.timer on\n%s;\n' "$work/shell.csv" "$1" |
        timeout "$deadline" "${pin[@]}" sqlite3 -batch -csv "$db") || die "the shell failed: $1"
  rm -f "$work/shell.csv"
  awk '/^Run Time: real/ { printf "%d %d\n", $4 * 1000 + 0.5, ($6 + $8) * 1000 + 0.5; found = 1 } END { exit !found }' <<< "$out" ||
    die "the shell reported no time: $out"
}

declare -A peak
# One line per export and size: the medians of `runs` exports against the shell writing the
# statement's columns as CSV, alternating run by run.
measure() {
  local route=$1 n=$2 rows_expected=$3 goal=$4 shell_sql=$5
  : > "$work/export.ms"
  : > "$work/shell.ms"
  for ((r = 0; r < runs; r++)); do
    export_once "$route" "$rows_expected" >> "$work/export.ms"
    shell_once "$shell_sql" >> "$work/shell.ms"
  done
  # The server's own figure for each export, from its end lines on the console.
  own=$(grep -o "$route recv req end, use time: [0-9]*" "$work/tarkd.out" | tail -n "$runs" | awk '{print $NF}' | median)
  e=$(cut -d' ' -f1 "$work/export.ms" | median)
  s=$(cut -d' ' -f1 "$work/shell.ms" | median)
  ec=$(cut -d' ' -f2 "$work/export.ms" | median)
  sc=$(cut -d' ' -f2 "$work/shell.ms" | median)
  awk -v x="$route" -v n="$n" -v e="$e" -v o="$own" -v s="$s" -v g="$goal" -v ec="$ec" -v sc="$sc" 'BEGIN {
    r = e / (s > 0 ? s : 1)
    verdict = (g == "-") ? "(no goal)" : (r <= g + 0 ? "met" : "NOT met")
    printf "%-11s %9d %10d %10d %9d %8d %8d  ratio %6.2f  goal %-4s %-9s  processor time ratio %5.2f\n",
      x, n, e, o, s, ec, sc, r, (g == "-" ? "-" : "<=" g), verdict, ec / (sc > 0 ? sc : 1) }'
}

echo "exports vs sqlite3 -csv of the statement's columns on the same file; medians of $runs runs${cpus:+, both pinned to processors $cpus}${BUSY:+, $BUSY busy loops beside}; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "export_sap: [ID],[p_id],[p_name],[data] of every product; exportTark: [ID],[time],[data] of every task, 3 steps each"
printf "%-11s %9s %10s %10s %9s %8s %8s\n" export rows export_ms server_ms shell_ms srv_cpu shell_cpu
for n in "${sizes[@]}"; do
  # Right after a server stops, the shell may briefly fail to open the file: try again.
  for try in 1 2 3 4 5; do seed "$n" && break; [ "$try" -lt 5 ] || die "cannot fill $db"; sleep 1; done
  start_server
  for x in $exports; do
    case $x in
      export_sap) measure export_sap "$n" "$n" 2 'select [ID],[p_id],[p_name],[data] from [sap] order by ID asc' ;;
      exportTark) measure exportTark "$n" $(( 3 * n )) - \
        'select [ID],[time],[data] from [plan] where ([scan_flag] & 1)<>0 and [stay_department_id]=1 and [del_flag]<>1 order by [ID] desc' ;;
      *) die "no such export: $x" ;;
    esac
  done
  peak[$n]=$(hwm_kb)
  stop_server
done
# The server's peak resident memory over both exports, per size, against the smallest size.
first=${sizes[0]}
for n in "${sizes[@]}"; do
  awk -v n="$n" -v p="${peak[$n]}" -v f="$first" -v b="${peak[$first]}" 'BEGIN {
    r = p / (b > 0 ? b : 1)
    printf "peak resident memory %9d rows: %8d kB, %5.2f of %d rows  goal flat (<= 1.10)  %s\n", n, p, r, f, (r <= 1.10 ? "met" : "NOT met") }'
done
