#!/usr/bin/env bash
# Peak resident memory of the server while it answers one bulk body, per route: the largest body
# the route's body limit lets in, as well-formed rows, as empty records "{}" and as "[0,0,...]",
# sent by a logged-in administrator (so that decoding gets past the caller check) and, for the
# empty records, by a caller without a session. Prints the server's resident memory before the
# request, its peak while answering (VmHWM, reset before each request) and what the request added
# to it. Not a timed test.
# Usage: bench/bulk_memory.sh [BUILD_DIR]
# ROUTES="importTark post_inspection" and KINDS="empty zeros" (row stands for the route's rows)
# narrow the run: a 128 MiB body takes minutes to arrive on a busy machine. ROWS=100000 sends that
# many elements instead of filling the limit (the task imports' goal: peak added <= 3x the body).
# Runs the installed binary on its fixed ports inside a network namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ -z "${TARK_BENCH_NETNS:-}" ]; then
  BUILD_DIR=$build "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
  exec env TARK_BENCH_NETNS=1 unshare -rn bash -c 'ip link set lo up; exec "$0" "$1"' "$0" "$(cd "$build" && pwd)"
fi
work=$(mktemp -d /tmp/tark-bench-memory-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$root/scripts/install.sh" "$build" "$work/inst" >/dev/null
cd "$work/inst"
echo benchpw | ./tark-useradd admin >/dev/null
# The rows' product, so that the task imports write their rows rather than list them as unknown.
sqlite3 data/tark.db "insert into [sap] ([p_id],[p_name],[data]) values ('P1','产品','')"
./tarkd >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && break; sleep 0.1; done
uuid=$(curl -s -d '{"username":"admin","password":"benchpw"}' http://127.0.0.1:8884/ptark/login | jq -r .uuid)
[ -n "$uuid" ] && [ "$uuid" != null ] || { echo "login failed" >&2; exit 1; }

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
status_kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
# The server's processor time so far, user and system, in milliseconds.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d", ($12 + $13) * 1000 / hz }' "/proc/$pid/stat"; }

# body FILE LIMIT_BYTES USER UUID KIND: the largest body of that kind under the limit.
body() {
  python3 - "$@" <<'PY'
import os, sys
path, limit, user, uuid, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
row = {
    "tark": '{"task_id":"T-1","product_id":"P1","total_num":"5","demand_date":"2030/01/01","rdm_id":"1234","conveyer":"交付人","plan_state":"","group_name":"一组","remarks":"r"}',
    "plan": '{"p_id":"P1","p_name":"产品","process":["车","1.5","1","铣","2","1"]}',
    "ibase": '{"p_name_cn":"轴","p_name_en":"Shaft","p_ibase_cn":"标准","p_ibase_en":"Std"}',
    "item": '{"inspection_items_cn":"外观","inspection_items_en":"Look","inspection_type":"1"}',
}
element = {"zeros": "0", "empty": "{}"}.get(kind) or row[kind]
head = '{"opuser":"%s","opuser_uuid":"%s","p_name":"P","data":[' % (user, uuid)
room = limit - len(head.encode()) - 2
n = int(os.environ.get("ROWS") or 0) or max(1, room // (len(element.encode()) + 1))
with open(path, "w") as f:
    f.write(head)
    f.write(",".join([element] * n))
    f.write("]}")
PY
}

printf '%-18s %-8s %-8s %9s %9s %9s %9s %7s %8s  %s\n' route body caller body_MiB rss_MiB peak_MiB added_MiB x_body cpu_ms reply
run() {  # ROUTE LIMIT_MIB ROW_KIND
  local route=$1 limit=$(( $2 << 20 )) rowkind=$3 kind who user sess reply
  case " ${ROUTES:-$route} " in *" $route "*) ;; *) return 0 ;; esac
  for kind in ${KINDS:-row empty zeros}; do
    [ "$kind" = row ] && kind=$rowkind
    for who in admin nobody; do
      [ "$who" = nobody ] && [ "$kind" != empty ] && continue
      if [ "$who" = admin ]; then user=admin sess=$uuid; else user=nobody sess=none; fi
      body "$work/body.json" "$limit" "$user" "$sess" "$kind"
      curl -s -o /dev/null -d '{"username":"admin","uuid":"'"$uuid"'"}' http://127.0.0.1:8884/ptark/refreshUser
      echo 5 > "/proc/$pid/clear_refs"  # resets the peak to the current resident size
      local rss; rss=$(status_kb VmRSS)
      local cpu0; cpu0=$(cpu_ms)
      reply=$(curl -s --max-time 600 --data-binary @"$work/body.json" "http://127.0.0.1:8884/ptark/$route" | head -c 60)
      local peak; peak=$(status_kb VmHWM)
      local cpu=$(( $(cpu_ms) - cpu0 ))
      local bytes; bytes=$(stat -c %s "$work/body.json")
      printf '%-18s %-8s %-8s %9s %9s %9s %9s %7s %8s  %s\n' "$route" "$kind" "$who" \
        "$(mib $(( bytes / 1024 )))" "$(mib "$rss")" "$(mib "$peak")" \
        "$(mib $(( peak - rss )))" "$(awk -v a=$(( (peak - rss) * 1024 )) -v b="$bytes" 'BEGIN { printf "%.2f", a / b }')" "$cpu" "$reply"
      rm -f "$work/body.json"
      # Bodies are admitted and decoded one at a time here; the next one starts from a quiet server.
      kill -0 "$pid" 2>/dev/null || { echo "server ended" >&2; exit 1; }
    done
  done
}

# The session lives 6 s without a heartbeat; each run refreshes it first.
run importTark 128 tark
run importPreTark 128 tark
run import_plan_t 128 plan
run import_ibase 128 ibase
run mul_update_tark_1 16 tark
run post_inspection 16 item
