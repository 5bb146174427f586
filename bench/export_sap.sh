#!/usr/bin/env bash
# Time of the product export against a bare select of the same rows, and the server's peak memory
# around the export. Seeds N products (10 steps each) through /ptark/import_plan_t in batches,
# restarts the server so its peak memory starts clean, then times /ptark/export_sap and
# `sqlite3 ... select` of the same columns. Needs ports 8884-8886 free.
# Usage: bench/export_sap.sh [products] [batch]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-100000}
batch=${2:-2000}
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-bench-XXXXXX)
server=""
beat=""
stop_server() {
  if [ -n "$beat" ]; then kill "$beat" 2>/dev/null || true; wait "$beat" 2>/dev/null || true; beat=""; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; fi
}
trap 'stop_server; rm -rf "$work"' EXIT

for p in 8884 8885 8886; do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "port $p is in use" >&2; exit 1; fi
done

inst=$work/inst
"$root/scripts/install.sh" "$build" "$inst"
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
api=http://127.0.0.1:8884/ptark
ms() { echo $(( $(date +%s%N) / 1000000 )); }

uuid=""
start_server() {
  (cd "$inst" && exec ./tarkd >>"$work/tarkd.out" 2>&1) &
  server=$!
  for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
  kill -0 "$server" 2>/dev/null || { echo "tarkd did not start:" >&2; tail -5 "$work/tarkd.out" >&2; exit 1; }
  uuid=$(curl -sf -d '{"username":"admin","password":"benchpw"}' "$api/login" | jq -r .uuid) || uuid=""
  [ -n "$uuid" ] && [ "$uuid" != null ] || { echo "login failed" >&2; exit 1; }
  # The caller checks want a heartbeat at most 6 seconds old.
  (while :; do curl -s -o /dev/null -d "{\"username\":\"admin\",\"uuid\":\"$uuid\"}" "$api/refreshUser"; sleep 2; done) &
  beat=$!
}
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$server/status"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server/status"; }

start_server
t0=$(ms)
for ((first = 0; first < total; first += batch)); do
  n=$(( total - first < batch ? total - first : batch ))
  awk -v first="$first" -v n="$n" -v uuid="$uuid" 'BEGIN {
    printf "{\"opuser\":\"admin\",\"opuser_uuid\":\"%s\",\"data\":[", uuid
    for (i = first; i < first + n; i++) {
      printf "%s{\"p_id\":\"P%07d\",\"p_name\":\"产品%d\",\"process\":[", (i > first ? "," : ""), i, i
      for (s = 1; s <= 10; s++) printf "%s\"工序%d\",\"%d.5\",\"%d\"", (s > 1 ? "," : ""), s, s, (s % 4 != 2)
      printf "]}"
    }
    printf "]}"
  }' > "$work/batch.json"
  r=$(curl -sf --data-binary @"$work/batch.json" "$api/import_plan_t" | jq -r .r) || r="no answer"
  [ "$r" = 0 ] || { echo "import of batch at $first answered r=$r" >&2; exit 1; }
done
t1=$(ms)
db=$inst/data/tark.db
echo "seeded $(sqlite3 "$db" 'select count(*) from [sap]') products in $(( t1 - t0 )) ms ($(( total / batch )) requests)"

# A fresh process, so the peak below belongs to the export and not to the seeding requests.
stop_server
start_server
hwm_before=$(hwm_kb)
rss_before=$(rss_kb)
# The start-up peak may already lie above what the export needs, so sample VmRSS while it runs.
touch "$work/sampling"
(peak=0; while [ -e "$work/sampling" ]; do r=$(rss_kb); [ "$r" -gt "$peak" ] && peak=$r; sleep 0.01; done; echo "$peak" > "$work/rss_peak") &
sampler=$!
t0=$(ms)
file=$(curl -sf -d "{\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\"}" "$api/export_sap" | jq -r .fileId) || file=""
t1=$(ms)
rm -f "$work/sampling"
wait "$sampler"
hwm_after=$(hwm_kb)
export_ms=$(( t1 - t0 ))
csv=$inst/file/$file
[ -n "$file" ] && [ -f "$csv" ] || { echo "the export answered no file" >&2; exit 1; }
rows=$(( $(wc -l < "$csv") - 1 ))

sqlite3 "$db" 'select 1' >/dev/null  # warm the page cache equally for both
t0=$(ms)
sqlite3 "$db" 'select [ID],[p_id],[p_name],[data] from [sap] order by ID asc' > "$work/select.out"
t1=$(ms)
select_ms=$(( t1 - t0 ))

echo "export_sap: ${export_ms} ms, ${rows} rows, $(( $(stat -c %s "$csv") / 1024 )) KiB file"
echo "sqlite3 select of the same rows: ${select_ms} ms"
awk -v a="$export_ms" -v b="$select_ms" 'BEGIN { printf "ratio export/select: %.2f\n", a / (b > 0 ? b : 1) }'
echo "tarkd VmHWM before export: ${hwm_before} kB, after: ${hwm_after} kB (growth $(( hwm_after - hwm_before )) kB)"
echo "tarkd VmRSS before export: ${rss_before} kB, sampled peak during export: $(cat "$work/rss_peak") kB"
