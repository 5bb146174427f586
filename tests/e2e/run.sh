#!/usr/bin/env bash
# End-to-end: installs the real binary into a temporary directory, starts it on its fixed ports
# and checks what only the real process shows (ports, console lines, exit status).
set -uo pipefail
bin=$1
src=$2
work=$(mktemp -d /tmp/tark-e2e-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fails=0; passes=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passes=$((passes+1)); else echo "FAIL: $name"; fails=$((fails+1)); fi
}

for p in 8884 8885 8886; do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then echo "port $p is in use; cannot run"; exit 1; fi
done

dest=$work/inst
"$src/scripts/install.sh" "$(dirname "$bin")" "$dest" || exit 1
cat > "$dest/conf/app.conf" <<CONF
[prod]
DRIVER = SQLite3
SERVER = localhost
USER = sa
PASSWORD = S3cr{et}pw
database = data/e2e.db
CONF

wait_port() {  # wait_port PORT: until /test answers (10 s)
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/test" && return 0
    sleep 0.1
  done
  return 1
}

wait_line() {  # wait_line PATTERN FILE: console lines are flushed within a moment
  for _ in $(seq 50); do grep -q "$1" "$2" && return 0; sleep 0.1; done
  return 1
}

block_port() {  # block_port PORT: holds the port with a listener of its own (sets $blocker)
  rm -f "$work/bound"
  # Sockets of the server just ended may hold the port for a moment: retry the bind.
  python3 -c '
import socket, sys, time
for _ in range(200):
    try:
        s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); break
    except OSError:
        s.close(); time.sleep(0.1)
else:
    sys.exit(1)
open(sys.argv[2], "w").close()
time.sleep(60)' "$1" "$work/bound" &
  blocker=$!; pids+=($blocker)
  for _ in $(seq 250); do [ -f "$work/bound" ] && return 0; sleep 0.1; done
  echo "cannot hold port $1"; return 1
}

start() {  # start LOGFILE: runs the installed binary in its directory
  (cd "$dest" && exec ./tarkd) >"$1" 2>&1 &
  pids+=($!)
  last=$!
}

# A normal start on the three ports.
start "$work/out1"
check "server comes up" wait_port 8884
check "listen line" wait_line '^listen server \.\.\.$' "$work/out1"
check "modelePath line" grep -q "^modelePath: $dest\$" "$work/out1"
check "password not printed" bash -c "! grep -q 'S3cr' '$work/out1'"
check "password not logged" bash -c "! grep -rq 'S3cr' '$dest/logs'"

routes=$(grep -o 'r\.add("[^"]*"' "$src/src/routes.cpp" | sed 's/r\.add("//; s/"$//')
for port in 8884 8885 8886; do
  for route in $routes; do
    code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "http://127.0.0.1:$port$route")
    check "$route answers on $port" test "$code" != 404 -a "$code" != 000
  done
  check "probe body on $port" test "$(curl -s "http://127.0.0.1:$port/test")" = 3
  check "trailing slash 404 on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/test/")" = 404
  check "/file redirect on $port" test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port/file")" = "301 http://127.0.0.1:$port/file/"
  check "/file/ listing on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/file/")" = 200
  check "/upload/ listing on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/upload/")" = 200
done
kill "$last"; wait "$last" 2>/dev/null

# Port 8885 taken: only that listener ends; /file/ is still served on the other two.
block_port 8885
start "$work/out2"
check "serves with 8885 taken" wait_port 8884
check "/file/ on 8884 with 8885 taken" test "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8884/file/)" = 200
check "/file/ on 8886 with 8885 taken" test "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8886/file/)" = 200
check "8885 error printed" wait_line '8885 is in use: the /file/ listener does not run' "$work/out2"
kill "$last"; wait "$last" 2>/dev/null
kill "$blocker"; wait "$blocker" 2>/dev/null

# Port 8884 taken: "服务器错误" and a failing exit status.
block_port 8884
(cd "$dest" && timeout 20 ./tarkd) >"$work/out3" 2>&1
rc=$?
check "8884 taken ends the process non-zero" test "$rc" -ne 0 -a "$rc" -ne 124
check "8884 taken prints 服务器错误" grep -q '^服务器错误$' "$work/out3"
kill "$blocker"; wait "$blocker" 2>/dev/null

# A settings file that cannot be parsed ends the process with the reader's error.
printf '[prod\nserver\n' > "$dest/conf/app.conf"
(cd "$dest" && timeout 20 ./tarkd) >"$work/out4" 2>&1
rc=$?
check "bad settings end the process non-zero" test "$rc" -ne 0 -a "$rc" -ne 124
check "bad settings message names the line" grep -qi 'line' "$work/out4"

echo "e2e: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
