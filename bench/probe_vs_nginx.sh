#!/usr/bin/env bash
# Requests per second of the probe "/test" against nginx serving a one-byte file, both driven by
# wrk on loopback in the same run. Usage: bench/probe_vs_nginx.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
conns=${2:-64}
threads=${WRK_THREADS:-4}
WITH_BENCH=1 "$root/scripts/setup.sh"
"$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
work=$(mktemp -d /tmp/tark-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$work/inst"
(cd "$work/inst" && exec ./tarkd >/dev/null 2>&1) &
mkdir -p "$work/www"; printf 3 > "$work/www/test"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server { listen 127.0.0.1:18089; root $work/www; location / { } }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && curl -sf -o /dev/null http://127.0.0.1:18089/test && break; sleep 0.1; done

rps() { wrk -t"$threads" -c"$conns" -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
ours=$(rps http://127.0.0.1:8884/test)
theirs=$(rps http://127.0.0.1:18089/test)
echo "tarkd /test: $ours req/s"
echo "nginx 1-byte file: $theirs req/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio tarkd/nginx: %.2f (goal >= 0.80)\n", a / b }'
