#!/usr/bin/env bash
# End-to-end: the installed binary killed (SIGKILL) in the middle of a large product-name import.
# The database file it leaves must pass SQLite's integrity check and keep at least every row that
# another connection could already read before the kill, each row whole.
#
# Runs in a network namespace of its own (the ports are fixed) when the machine allows one, as
# run.sh does; every wait is bounded by a generous deadline and ends as soon as its event is seen.
set -uo pipefail
bin=$1
src=$2
elements=${TARK_KILL_ELEMENTS:-200000}

if [ -z "${TARK_E2E_NETNS:-}" ]; then
  for how in -rn -n; do
    if unshare "$how" bash -c 'ip link set lo up' 2>/dev/null; then
      TARK_E2E_NETNS=1 exec unshare "$how" bash -c 'ip link set lo up && exec "$@"' e2e "$0" "$@"
    fi
  done
  echo "e2e kill: no network namespace available (unshare refused); using the machine's ports"
fi
for p in 8884 8885 8886; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "FAIL: port $p is in use; end its process, or run where user namespaces are allowed"
    exit 1
  fi
done

work=$(mktemp -d /tmp/tark-e2e-kill-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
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
database = data/kill.db
CONF
db=$dest/data/kill.db

wait_port() {  # wait_port PORT: until /test answers (60 s at most)
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$1/test" && return 0
    sleep 0.1
  done
  return 1
}

# A query of another connection, as an operator would run it beside the server.
sql() { sqlite3 -cmd '.timeout 10000' "$db" "$1"; }

# Element i is P-i with the name n-i, so each row can be checked against its id. The list is
# written before the login: a session is online for a few seconds after its last heartbeat.
python3 - "$elements" >"$work/data.json" <<'PY'
import json, sys
n = int(sys.argv[1])
print(json.dumps([{"p_id": f"P-{i}", "p_name": f"n-{i}"} for i in range(n)], separators=(",", ":")), end="")
PY

(cd "$dest" && exec ./tarkd) >"$work/out" 2>&1 &
server=$!; pids+=($server)
wait_port 8884 || { echo "FAIL: the server did not come up"; cat "$work/out"; exit 1; }
(cd "$dest" && echo 'Adm1n-pw' | ./tark-useradd admin >/dev/null 2>&1) || { echo "FAIL: useradd"; exit 1; }
uuid=$(curl -s -X POST -d '{"username":"admin","password":"Adm1n-pw"}' http://127.0.0.1:8884/ptark/login |
  sed -nE 's/.*"uuid":"([0-9a-f-]{36})".*/\1/p')
[ -n "$uuid" ] || { echo "FAIL: the administrator did not log in"; exit 1; }
{ printf '{"opuser":"admin","opuser_uuid":"%s","data":' "$uuid"; cat "$work/data.json"; printf '}'; } >"$work/body.json"
curl -s -o /dev/null -X POST -d '{"username":"admin","uuid":"'"$uuid"'"}' http://127.0.0.1:8885/ptark/refreshUser
curl -s -o "$work/reply" -X POST -H 'Content-Type: application/json' --data-binary @"$work/body.json" \
  http://127.0.0.1:8884/ptark/import_p &
client=$!; pids+=($client)

# Until some rows are visible to another connection (60 s at most).
seen=0
for _ in $(seq 1200); do
  seen=$(sql 'select count(*) from [sap]' 2>/dev/null || echo 0)
  [ "${seen:-0}" -gt 0 ] && break
  sleep 0.05
done
check "rows become visible while the import runs (saw $seen)" test "${seen:-0}" -gt 0
kill -9 "$server"; wait "$server" 2>/dev/null
wait "$client" 2>/dev/null
check "the import was cut off by the kill (reply: $(head -c 80 "$work/reply" 2>/dev/null))" test ! -s "$work/reply"

integrity=$(sql 'pragma integrity_check')
check "integrity_check after the kill answers ok (got $integrity)" test "$integrity" = ok
after=$(sql 'select count(*) from [sap]')
check "rows after the kill ($after) are at least those seen before it ($seen)" test "${after:-0}" -ge "${seen:-0}"
check "rows after the kill ($after) are fewer than the import sent ($elements)" test "${after:-0}" -lt "$elements"
broken=$(sql "select count(*) from [sap] where [p_id] <> 'P-' || ([ID] - 1) or [p_name] <> 'n-' || ([ID] - 1)")
check "every row kept is whole and in order ($broken are not)" test "$broken" = 0

# The file serves again: a restarted server answers the product list with the rows kept.
(cd "$dest" && exec ./tarkd) >"$work/out2" 2>&1 &
server=$!; pids+=($server)
check "the server starts again on the file" wait_port 8884
uuid=$(curl -s -X POST -d '{"username":"admin","password":"Adm1n-pw"}' http://127.0.0.1:8884/ptark/login |
  sed -nE 's/.*"uuid":"([0-9a-f-]{36})".*/\1/p')
total=$(curl -s -X POST -d '{"opuser":"admin","opuser_uuid":"'"$uuid"'","index":1,"count":1}' \
  http://127.0.0.1:8884/ptark/get_p | sed -nE 's/.*"total":([0-9]+).*/\1/p')
check "the restarted server lists the $after rows kept (total $total)" test "$total" = "$after"
kill "$server"; wait "$server" 2>/dev/null

echo "e2e kill: $seen rows seen before the kill, $after kept of $elements sent"
echo "e2e kill: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
