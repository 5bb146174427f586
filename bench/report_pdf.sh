#!/usr/bin/env bash
# The report PDFs of the installed server beside their physical anchor, measured side by side in
# one run (bench/report_anchor.cpp: the same pages, the same texts in the same fonts, drawn by
# cairo alone into as many files):
#   - PDFs per second of the PDF loop / the anchor's PDFs per second              goal >= 0.8
#   - time per report with a 4678 x 3306 JPEG on one item / the same without it  goal <= 2
#   - peak memory (VmHWM) of the server after the plain and after the photo reports
#   - 40 submissions of 10 units each, all at once: time to the last reply
# A batch is one submission of REPORTS units (REPORTS reports of two pages in each language, the
# first item with the photo or without), queued in one go; the loop's time per PDF is read from
# the PDFs' own names (the nanoseconds at which each was written): (last - first) / (PDFs - 1),
# so neither the loop's idle poll nor the submission counts; its processor time per PDF is the gain
# of its thread over the batch. Both are set beside the anchor's. Medians of RUNS runs.
# Usage: bench/report_pdf.sh [--busy] [BUILD_DIR]
#   --busy: two processor-bound programs on the server's processors throughout
#   env: CORES (default 4,5: the server and the anchor), RUNS (default 3), REPORTS (default 40),
#        SUB_RUNS (runs of the 40 submissions, default 1)
# The work directory is on /dev/shm, so that the disk's flushes (each PDF is flushed before its
# name is stored) do not count for either side. Uses the fixed ports 8884-8886: run it in a
# network namespace of its own, e.g.  unshare -n bash -c 'ip link set lo up; bench/report_pdf.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
busy=0
if [ "${1:-}" = "--busy" ]; then
  busy=1
  shift
fi
build=${1:-$root/build}
JOBS=${JOBS:-3} BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd --target report_anchor >/dev/null
build=$(cd "$build" && pwd)
cores=${CORES:-4,5}
runs=${RUNS:-3}
reports=${REPORTS:-40}
anchor=$build/report_anchor
work=$(mktemp -d /dev/shm/tark-bench-report-XXXXXX)
burners=""
cleanup() {
  for p in $burners; do kill -- -"$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
api=http://127.0.0.1:8884/ptark

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
verdict() { awk -v r="$1" -v o="$2" -v g="$3" 'BEGIN { ok = (o == "<=") ? r <= g : r >= g; print ok ? "met" : "NOT met" }'; }
load_avg() { cut -d' ' -f1-3 /proc/loadavg; }
now_ms() { date +%s%3N; }

if [ "$busy" = 1 ]; then
  for _ in 1 2; do
    (taskset -c "$cores" setsid timeout 3600 sh -c 'while :; do :; done') & burners="$burners $!"
  done
fi

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst" >/dev/null
db=$inst/data/tark.db
sql() { sqlite3 -cmd ".timeout 30000" "$db" "$@"; }
"$anchor" photo "$inst/upload_report/photo.jpg" 4678 3306
mkdir -p "$work/anchor"

cd "$inst"
echo benchpw | ./tark-useradd admin >/dev/null
(exec taskset -c "$cores" ./tarkd >/dev/null 2>&1) &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
pid=$(pgrep -P "$server" -x tarkd || echo "$server")
uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' $api/login | jq -r .uuid)
# The session stays online only while it is refreshed (a bounded loop, ended with the script).
(for _ in $(seq 3600); do curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" $api/refreshUser; sleep 2; done) &

hwm_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$pid/status"; }
# Processor time of each thread of the server, in clock ticks: "tid ticks" lines.
thread_ticks() { for t in /proc/"$pid"/task/*/stat; do awk '{ print $1, $14 + $15 }' "$t"; done | sort; }

# batch TAG PHOTO: one submission of $reports units named TAG-1..; waits (at most 600 s) until
# every unit has both PDFs, then prints the loop's milliseconds per PDF.
batch() {
  local tag=$1 photo=$2 serials
  serials=$(seq -s, -f "$tag-%g" 1 "$reports")
  "$anchor" body "$work/body.json" "$uuid" "$serials" "$photo"
  local r
  thread_ticks > "$work/ticks0"
  r=$(curl -s --max-time 600 --data-binary @"$work/body.json" $api/post_report | jq -r .r)
  [ "$r" = 0 ] || { echo "submission answered r=$r" >&2; exit 1; }
  local done_n=0
  for _ in $(seq 1200); do
    done_n=$(sql "select count(*) from [inspection_report] where [serial] like '$tag-%' and [file_en] <> ''")
    [ "$done_n" -ge "$reports" ] && break
    sleep 0.5
  done
  [ "$done_n" -ge "$reports" ] || { echo "only $done_n of $reports reports rendered in time" >&2; exit 1; }
  # The PDF loop is the thread that gained the most processor time.
  thread_ticks > "$work/ticks1"
  join "$work/ticks0" "$work/ticks1" | awk -v n=$((2 * reports)) -v hz="$(getconf CLK_TCK)" \
    '{ d = $3 - $2; if (d > m) m = d } END { printf "%.3f ", m * 1000 / hz / n }'
  sql "select [file] from [inspection_report] where [serial] like '$tag-%'
       union all select [file_en] from [inspection_report] where [serial] like '$tag-%'" |
    sed 's/\.pdf$//' | sort -n | awk 'NR == 1 { first = $1 } { last = $1; n = NR } END { printf "%.3f\n", (last - first) / (n - 1) / 1e6 }'
  rm -f "$inst"/upload_report_file/*.pdf
}

# Prints "<cpu ms per PDF> <wall ms per PDF>" of the anchor.
anchor_ms() {
  local out
  out=$(taskset -c "$cores" "$anchor" draw "$inst" "$work/anchor" "$reports")
  rm -f "$work"/anchor/*.pdf
  echo "$(awk '/^anchor_cpu_ms_per_pdf/ { print $2 }' <<<"$out") $(awk '/^anchor_ms_per_pdf/ { print $2 }' <<<"$out")"
}

echo "report PDFs: $reports reports a batch, server and anchor on processors $cores, busy loops: $((busy * 2)), runs: $runs (medians)"
echo "load average at start: $(load_avg)"
batch warm "" >/dev/null  # fonts parsed, caches filled
plain="" photo="" bare="" plain_cpu="" photo_cpu="" bare_cpu=""
for run in $(seq "$runs"); do
  read -r c w <<<"$(anchor_ms)"; bare_cpu+=" $c"; bare+=" $w"
  read -r c w <<<"$(batch "r$run" "")"; plain_cpu+=" $c"; plain+=" $w"
  hwm_plain=$(hwm_kb)
  read -r c w <<<"$(batch "p$run" photo.jpg)"; photo_cpu+=" $c"; photo+=" $w"
  hwm_photo=$(hwm_kb)
done
for kind in "wall time" "processor time"; do
  if [ "$kind" = "wall time" ]; then b=$bare p=$plain ph=$photo; else b=$bare_cpu p=$plain_cpu ph=$photo_cpu; fi
  mb=$(median <<<"$b"); mp=$(median <<<"$p"); mph=$(median <<<"$ph")
  echo "--- $kind"
  echo "anchor: $mb ms per PDF (runs:$b)"
  echo "PDF loop: $mp ms per PDF (runs:$p)"
  echo "PDF loop with a 4678 x 3306 JPEG ($(($(stat -c %s "$inst/upload_report/photo.jpg") / 1024)) KiB) on one item: $mph ms per PDF (runs:$ph)"
  r=$(ratio "$mb" "$mp")
  echo "PDFs per second, PDF loop / anchor: $r (goal >= 0.8): $(verdict "$r" ">=" 0.8)"
  r=$(ratio "$mph" "$mp")
  echo "time per report with the photo / without: $r (goal <= 2): $(verdict "$r" "<=" 2)"
done
echo "server peak memory (VmHWM): $((hwm_plain / 1024)) MiB after the plain reports, $((hwm_photo / 1024)) MiB after the photo reports"

# 40 submissions of 10 units at once; each waits while the queue of 100 is full.
subs=""
for run in $(seq "${SUB_RUNS:-1}"); do
  for k in $(seq 40); do
    "$anchor" body "$work/sub$k.json" "$uuid" "$(seq -s, -f "s$run-$k-%g" 1 10)" ""
  done
  start=$(now_ms)
  pids=()
  for k in $(seq 40); do
    curl -s --max-time 900 -o "$work/reply$k" --data-binary @"$work/sub$k.json" $api/post_report &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  end=$(now_ms)
  for k in $(seq 40); do
    [ "$(jq -r .r "$work/reply$k" 2>/dev/null)" = 0 ] || { echo "submission $k did not answer r=0" >&2; exit 1; }
  done
  subs+=" $((end - start))"
  # The queue drains before the next run (at most 600 s).
  for _ in $(seq 1200); do
    left=$(sql "select count(*) from [inspection_report] where [serial] like 's$run-%' and [file_en] = ''")
    [ "$left" = 0 ] && break
    sleep 0.5
  done
  rm -f "$inst"/upload_report_file/*.pdf
done
echo "40 submissions of 10 units at once: last reply after $(median <<<"$subs") ms (runs:$subs)"
echo "load average at end: $(load_avg)"
