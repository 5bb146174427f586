#!/usr/bin/env bash
# End-to-end: the installed binary behind nginx, configured by install/nginx/tark.conf as shipped
# (only its `root` is pointed at a folder of the test). A login, a list, an import of more than
# nginx's default body limit, an export fetched under "/file/", an upload folder under
# "/upload/", and the refusals: a body over the back end's limit is answered with the back end's
# own 413 (not nginx's 502), one over the configuration's limit with nginx's 413.
#
# Runs in a network namespace of its own (the ports are fixed), as run.sh does. Every wait is
# bounded by a generous deadline and ends as soon as its event is seen.
set -uo pipefail
bin=$1
src=$2

if [ -z "${TARK_E2E_NETNS:-}" ]; then
  for how in -rn -n; do
    if unshare "$how" bash -c 'ip link set lo up' 2>/dev/null; then
      TARK_E2E_NETNS=1 exec unshare "$how" bash -c 'ip link set lo up && exec "$@"' e2e "$0" "$@"
    fi
  done
  echo "e2e nginx: no network namespace available (unshare refused); using the machine's ports"
fi
if ! command -v nginx >/dev/null; then
  echo "FAIL: nginx is not installed (WITH_TESTS=1 scripts/setup.sh installs nginx-light)"
  exit 1
fi
for p in 80 8884 8885 8886; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "FAIL: port $p is in use; end its process, or run where user namespaces are allowed"
    exit 1
  fi
done

work=$(mktemp -d /tmp/tark-e2e-nginx-XXXXXX)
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

dest=$work/inst
"$src/scripts/install.sh" "$(dirname "$bin")" "$dest" || exit 1
cat > "$dest/conf/app.conf" <<CONF
[prod]
DRIVER = SQLite3
database = data/nginx.db
CONF

# nginx as the shipped file has it, in the http block of a main file of the test's own; its
# workers run as root, since the test's folders are root's alone.
mkdir -p "$work/www" "$work/nginx"
printf '<html>tark</html>\n' > "$work/www/index.html"
sed -E "s|^([[:space:]]*root )/var/www/tark;|\\1$work/www;|" "$src/install/nginx/tark.conf" > "$work/tark.conf"
check "the configuration's root is replaced" grep -q "root $work/www;" "$work/tark.conf"
cat > "$work/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log info;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/tark.conf;
}
CONF
check "nginx accepts the configuration" nginx -t -q -c "$work/nginx.conf"

# Upstream connections nginx holds idle are let go before the back end's idle_timeout (60 s).
kept=$(sed -nE 's/^[[:space:]]*keepalive_timeout[[:space:]]+([0-9]+)s;.*/\1/p' "$work/tark.conf" | sort -n | tail -1)
check "keepalive_timeout (${kept:-none}) below the back end's 60 s" test "${kept:-60}" -lt 60

wait_url() {  # wait_url URL: until it answers (60 s at most)
  for _ in $(seq 600); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  return 1
}

(cd "$dest" && exec ./tarkd) >"$work/out" 2>&1 &
pids+=($!)
wait_url http://127.0.0.1:8884/test || { echo "FAIL: the server did not come up"; cat "$work/out"; exit 1; }
nginx -c "$work/nginx.conf" -g 'daemon off;' 2>"$work/nginx-stderr" &
pids+=($!)
wait_url http://127.0.0.1/ || { echo "FAIL: nginx did not come up"; cat "$work/nginx-stderr" "$work/nginx-error.log"; exit 1; }

site=http://127.0.0.1
post() {  # post PATH BODY-FILE: through nginx, the reply into $work/reply, the status on stdout
  curl -s -o "$work/reply" -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data-binary @"$2" "$site$1"
}
json() {  # json TEXT: a body file holding TEXT
  printf '%s' "$1" > "$work/body"
  echo "$work/body"
}

check "the front end's page is served by nginx" test "$(curl -s "$site/")" = '<html>tark</html>'
check "the probe passes through" test "$(curl -s "$site/test")" = 3

check "useradd" bash -c "cd '$dest' && echo 'Adm1n-pw' | ./tark-useradd admin >/dev/null 2>&1"
status=$(post /ptark/login "$(json '{"username":"admin","password":"Adm1n-pw"}')")
uuid=$(sed -nE 's/^\{"r":0,"uuid":"([0-9a-f-]{36})",.*/\1/p' "$work/reply")
check "login through nginx answers r 0 and a session (got $status $(cat "$work/reply"))" test -n "$uuid"
caller="\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\""
# A session lives a few seconds past its last heartbeat: each request follows one of its own.
heartbeat() { post /ptark/refreshUser "$(json '{"username":"admin","uuid":"'"$uuid"'"}')" >/dev/null; }

heartbeat
post /ptark/getUsers "$(json "{$caller,\"index\":1,\"count\":10}")" >/dev/null
check "the user list through nginx (got $(head -c 200 "$work/reply"))" grep -qE '^\{"data":\[\{.*"username":"admin".*\}\],"total":1\}$' "$work/reply"

# An import of 40,000 products, about 1.5 MB: over nginx's default limit of 1 MiB.
rows=40000
python3 - "$rows" "$uuid" >"$work/import.json" <<'PY'
import json, sys
n, uuid = int(sys.argv[1]), sys.argv[2]
data = [{"p_id": f"P-{i:06d}", "p_name": f"product {i}"} for i in range(n)]
print(json.dumps({"opuser": "admin", "opuser_uuid": uuid, "data": data}, separators=(",", ":")), end="")
PY
size=$(stat -c %s "$work/import.json")
check "the import body is over 1 MiB ($size bytes)" test "$size" -gt 1048576
heartbeat
status=$(post /ptark/import_p "$work/import.json")
check "the import through nginx answers 200 r 0 (got $status $(head -c 200 "$work/reply"))" \
  test "$status $(cat "$work/reply")" = '200 {"r":0}'
heartbeat
post /ptark/get_p "$(json "{$caller,\"index\":1,\"count\":1}")" >/dev/null
check "the list counts the $rows products (got $(head -c 200 "$work/reply"))" grep -q "\"total\":$rows}\$" "$work/reply"

# The export, and its file fetched under "/file/" through nginx.
heartbeat
post /ptark/export_sap "$(json "{$caller}")" >/dev/null
id=$(sed -nE 's/^\{"fileId":"([^"]+)"\}$/\1/p' "$work/reply")
check "the export answers a file (got $(cat "$work/reply"))" test -n "$id"
status=$(curl -s -o "$work/export.csv" -w '%{http_code}' "$site/file/$id")
lines=$(wc -l <"$work/export.csv")
check "the export under /file/ answers 200 (got $status)" test "$status" = 200
check "the export holds a header and the $rows rows (got $lines lines)" test "$lines" -eq $((rows + 1))
check "the export holds the last product" grep -q 'P-039999' "$work/export.csv"
check "/upload/ is listed through nginx" test "$(curl -s -o /dev/null -w '%{http_code}' "$site/upload/")" = 200
check "/file is redirected to /file/" \
  test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$site/file")" = "301 $site/file/"

# The upstream connection is kept alive between requests: nginx holds it idle afterwards.
held() { [ "$(ss -Htn state established '( dport = :8884 )' | wc -l)" -ge 1 ]; }
check "nginx keeps its connection to the API alive" held

# A body over the back end's own limit for the route (16 MiB), within nginx's: the back end's 413
# reaches the client, with the back end's text. nginx sends the whole body before it reads the
# answer; were the body left unread, the connection would be reset under it and nginx answer 502.
head -c $((20 << 20)) /dev/zero | tr '\0' ' ' >"$work/big.json"
for attempt in 1 2 3; do
  status=$(post /ptark/getUsers "$work/big.json")
  check "an oversized body is answered the back end's 413 through nginx, try $attempt (got $status $(head -c 100 "$work/reply"))" \
    test "$status $(cat "$work/reply")" = '413 413 Request Entity Too Large'
done
check "the refusal is in the back end's log" \
  grep -q '\[W\] http: 413 for /ptark/getUsers: a body of 20971520 bytes, over its limit of 16777216$' "$dest/logs/tark.log"
check "nginx saw no upstream failure" bash -c "! grep -qiE 'upstream prematurely|reset by peer|broken pipe' '$work/nginx-error.log'"
# A body over the configuration's 128 MiB is refused by nginx itself before it is sent.
status=$(curl -s -o "$work/reply" -w '%{http_code}' -X POST -H 'Content-Length: 134217729' -H 'Expect: 100-continue' \
  --data-binary 'x' --max-time 60 "$site/ptark/import_p")
check "a body over 128 MiB is refused by nginx (got $status)" test "$status" = 413
check "that refusal is nginx's own page" grep -q '<center>nginx' "$work/reply"
heartbeat
post /ptark/getUsers "$(json "{$caller,\"index\":1,\"count\":10}")" >/dev/null
check "requests go on being answered after the refusals" grep -q '"total":1}$' "$work/reply"

echo "e2e nginx: $passes passed, $fails failed"
if [ "$fails" -ne 0 ]; then
  echo "--- nginx error log"; tail -20 "$work/nginx-error.log"
  echo "--- server log"; tail -20 "$dest/logs/tark.log"
fi
[ "$fails" -eq 0 ]
