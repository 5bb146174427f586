#!/usr/bin/env bash
# End-to-end: installs the real binary into a temporary directory, starts it on its fixed ports
# and checks what only the real process shows (ports, console lines, exit status, every route of
# the table answering on every port).
#
# The fixed ports may already be taken by a server running beside the tests, so the test runs in
# a network namespace of its own when the machine allows one (root, or user namespaces); else it
# uses the machine's ports and stops at once, naming the process, when one of them is held.
set -uo pipefail
bin=$1
src=$2
ports=(8884 8885 8886)

if [ -z "${TARK_E2E_NETNS:-}" ]; then
  for how in -rn -n; do
    if unshare "$how" bash -c 'ip link set lo up' 2>/dev/null; then
      TARK_E2E_NETNS=1 exec unshare "$how" bash -c 'ip link set lo up && exec "$@"' e2e "$0" "$@"
    fi
  done
  echo "e2e: no network namespace available (unshare refused); using the machine's ports"
fi

# Who listens on PORT ("name (pid N)"); fails when nobody does.
port_holder() {
  local line who
  line=$(ss -Hltnp "sport = :$1" 2>/dev/null | head -1)
  if [ -z "$line" ]; then
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || return 1
    echo "an unknown process"
    return 0
  fi
  who=$(grep -oE '\("[^"]*",pid=[0-9]+' <<<"$line" | head -1 | sed -E 's/\("([^"]*)",pid=([0-9]+)/\1 (pid \2)/')
  echo "${who:-a process of another user}"
}
for p in "${ports[@]}"; do
  if holder=$(port_holder "$p"); then
    echo "FAIL: port $p is held by $holder; end it, or run where user namespaces are allowed"
    exit 1
  fi
done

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

# Waits are bounded by a generous deadline (60 s) and end as soon as the event is seen.
wait_port() {  # wait_port PORT: until /test answers
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$1/test" && return 0
    sleep 0.1
  done
  return 1
}

wait_line() {  # wait_line PATTERN FILE: until the console line is there
  for _ in $(seq 600); do grep -q "$1" "$2" && return 0; sleep 0.1; done
  return 1
}

block_port() {  # block_port PORT: holds the port with a listener of its own (sets $blocker)
  local ready=$work/ready.$1
  mkfifo "$ready"
  python3 -c '
import signal, socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen()
open(sys.argv[2], "w").write("bound\n")
signal.pause()' "$1" "$ready" &
  blocker=$!; pids+=($blocker)
  local line=""
  read -r -t 60 line <"$ready"
  [ "$line" = bound ] || { echo "cannot hold port $1"; return 1; }
}

start() {  # start LOGFILE: runs the installed binary in its directory
  (cd "$dest" && exec ./tarkd) >"$1" 2>&1 &
  pids+=($!)
  last=$!
}

post() {  # post PORT PATH BODY: the reply body into $work/reply, the status on stdout
  curl -s -o "$work/reply" -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d "$3" "http://127.0.0.1:$1$2"
}

# Every route of the table with the reply to a caller who is not logged in (a body of {}).
# "<n>" stands for the digits of a fresh export name; "\n" is the line feed of upload replies.
anonymous='
/test|3
/ptark/login|{"r":-1,"uuid":"","roleid":0,"url":"main.html","did":0}
/ptark/loginOut|{"r":0}
/ptark/refreshUser|{"r":-1}
/ptark/getMenu|{"data":null}
/ptark/getUsers|{"data":null,"total":0}
/ptark/postUser|{"r":-1}
/ptark/addtark|{"r":-1,"err_text":""}
/ptark/gettark|{"data":null,"total":0,"pagecnt":0}
/ptark/getPretark|{"data":null,"total":0,"pagecnt":0}
/ptark/importTark|{"r":-1,"err_text":""}
/ptark/importPreTark|{"r":-1,"err_text":""}
/ptark/updatetark_5|{"r":-1,"err_text":""}
/ptark/updatetark_3|{"r":-1,"err_text":""}
/ptark/updatetark_3_ex|{"r":-1,"err_text":""}
/ptark/updatetark_1|{"r":-1,"err_text":""}
/ptark/updatetark_1_ex|{"r":-1,"err_text":""}
/ptark/updatetark_2|{"r":-1,"err_text":""}
/ptark/updatePretark|{"r":-1,"err_text":""}
/ptark/delTark|{"r":-1}
/ptark/delPreTark|{"r":-1}
/ptark/task_transfer|{"r":-1}
/ptark/preTask_transfer|
/ptark/task_finished|{"r":-1}
/ptark/gettarkhis|{"data":null}
/ptark/exportTark|{"fileId":"<n>.csv"}
/ptark/exportTark_ex|{"fileId":"<n>.csv"}
/ptark/getUserNames|{"names":null}
/ptark/getpUsers|{"data":null,"total":0}
/ptark/postpUser|{"r":-1}
/ptark/getbUsers|{"data":null,"total":0}
/ptark/postbUser|{"r":-1}
/ptark/download_template_file|{"fileId":""}
/ptark/download_pre_template_file|{"fileId":""}
/ptark/get_p|{"data":null,"total":0}
/ptark/post_p|{"r":-1}
/ptark/del_p|{"r":-1}
/ptark/import_p|{"r":-1}
/ptark/import_plan_t|{"r":-1,"err_text":""}
/ptark/get_p_id_options|{"data":null}
/ptark/get_p_process_options|{"p_id":"","p_name":"","data":null}
/ptark/export_sap|{"fileId":"<n>.csv"}
/ptark/get_del_tark_his|{"data":"无删除记录"}
/ptark/export_transfer_history|{"fileId":"<n>.csv"}
/ptark/get_cur_did_from_task|{"d_name":""}
/ptark/mul_update_tark_1|{"r":-1,"err_text":""}
/ptark/import_pf|{"r":-1,"err_text":""}
/ptark/get_pf|{"data":null,"total":0}
/ptark/del_pf|{"r":-1,"err_text":""}
/ptark/upload|{"ret":-1}\n
/ptark/upload_pf|{"ret":-1}\n
/ptark/update_notes_1|{"r":-1,"err_text":""}
/ptark/export_plan_collect|{"fileId":"<n>.csv"}
/ptark/get_message|{"data":[],"total":0,"pagecnt":0}
/ptark/message_mark|{"r":-1}
/ptark/get_ds|{"data":[],"total":0}
/ptark/import_ds_file|{"r":-1,"err_text":""}
/ptark/del_ds|{"r":-1,"err_text":""}
/ptark/upload_ds_file|{"ret":-1}\n
/ptark/download_ds_file|
/ptark/postimn|{"r":-1}
/ptark/get_imn|{"data":null,"total":0}
/ptark/del_imn|{"r":-1}
/ptark/get_ibase|{"data":null,"total":0}
/ptark/postibase|{"r":-1}
/ptark/del_ibase|{"r":-1}
/ptark/export_ibase|{"fileId":"<n>.csv"}
/ptark/import_ibase|{"r":-1}
/ptark/get_ibase_op_history|{"data":null}
/ptark/get_inspection_op_history|{"data":null}
/ptark/export_inspection|{"fileId":"<n>.csv"}
/ptark/get_p_name_options|{"data":null}
/ptark/post_inspection|{"r":-1}
/ptark/get_inspection|{"total":0,"data":null}
/ptark/del_inspection|{"r":-1}
/ptark/get_report_multi_template|{"p_name_cn":"","p_name_en":"","p_ibase_cn":"","p_ibase_en":"","time":"","inspection_node":"","serial_sets":"","inspection_data":null,"fin_result":"","non_conformity_treatment":"","Inspector":"","Auditor":"","Audit_time":""}
/ptark/get_ledger|{"total":0,"data":null}
/ptark/del_ledger|{"r":-1}
/ptark/post_report|{"r":-1}
/ptark/post_report_s|{"r":-1}
/ptark/upload_report_file|{"ret":-1,"inspection_items_cn":"","inspection_rs_cn":"","file":""}\n
/ptark/download_report_file|
/ptark/export_not_completed_Tark|{"fileId":"<n>.csv"}
/ptark/export_completed_Tark|{"fileId":"<n>.csv"}
/ptark/add_operation_log|{"r":-1}
/ptark/get_operation_log|{"data":null,"total":0}
/ptark/del_operation_log|{"r":-1}
/ptark/get_operation_log_user|{"r":0,"data":null}
/ptark/export_operation_log|{"fileId":"export_operation_log.csv"}
'

# A normal start on the three ports.
start "$work/out1"
check "server comes up" wait_port 8884
check "listen line" wait_line '^listen server \.\.\.$' "$work/out1"
check "modelePath line" grep -q "^modelePath: $dest\$" "$work/out1"
check "password not printed" bash -c "! grep -q 'S3cr' '$work/out1'"
check "password not logged" bash -c "! grep -rq 'S3cr' '$dest/logs'"

# One client process asks every route on every port: a curl per request would take minutes.
routes_answer() {  # routes_answer PORT...: checks each route's status and reply; prints failures
  python3 -c '
import http.client, re, sys
table = [l.split("|", 1) for l in sys.stdin.read().splitlines() if l.startswith("/")]
fails = 0 if len(table) == 89 else print("FAIL: the table has", len(table), "routes, not 89") or 1
for port in sys.argv[1:]:
    c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=60)
    for route, expected in table:
        c.request("POST", route, "{}", {"Content-Type": "application/json"})
        r = c.getresponse()
        body = r.read().decode("utf-8", "replace")
        got = re.sub(r"\"fileId\":\"[0-9]+\.csv\"", "\"fileId\":\"<n>.csv\"", body).replace("\n", "\\n")
        if r.status != 200 or got != expected:
            print(f"FAIL: {route} on {port}: {r.status} {got!r}, expected 200 {expected!r}"); fails += 1
            continue
        # An export for a caller who is not logged in is a file with the byte-order mark alone.
        m = re.fullmatch(r"\{\"fileId\":\"([^\"]+)\"\}", body)
        if m:
            c.request("GET", "/file/" + m.group(1)); f = c.getresponse(); data = f.read()
            if data != b"\xef\xbb\xbf":
                print(f"FAIL: {route} on {port}: file {m.group(1)} holds {data[:40]!r}"); fails += 1
sys.exit(min(fails, 1))' "$@" <<<"$anonymous"
}
check "every route answers its reply on every port" routes_answer "${ports[@]}"
for port in "${ports[@]}"; do
  check "probe body on $port" test "$(curl -s "http://127.0.0.1:$port/test")" = 3
  check "trailing slash 404 on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/test/")" = 404
  check "unknown path 404 on $port" test "$(curl -s "http://127.0.0.1:$port/ptark/nope")" = "404 page not found"
  check "/file redirect on $port" test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port/file")" = "301 http://127.0.0.1:$port/file/"
  check "/file/ listing on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/file/")" = 200
  check "/upload/ listing on $port" test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/upload/")" = 200
done

# The first administrator, made with the companion command, logs in and is answered as one.
check "useradd" bash -c "cd '$dest' && echo 'Adm1n-pw' | ./tark-useradd admin >/dev/null 2>&1"
post 8884 /ptark/login '{"username":"admin","password":"Adm1n-pw"}' >/dev/null
uuid=$(sed -nE 's/^\{"r":0,"uuid":"([0-9a-f-]{36})","roleid":1,"url":"main1?\.html","did":1\}$/\1/p' "$work/reply")
check "admin login answers r 0, a session and role 1 (got $(cat "$work/reply"))" test -n "$uuid"
caller="\"opuser\":\"admin\",\"opuser_uuid\":\"$uuid\""
loggedin='
/ptark/refreshUser|{"username":"admin","uuid":"'$uuid'"}|^\{"r":0\}$
/ptark/getUsers|{'$caller',"index":1,"count":10}|^\{"data":\[\{.*"username":"admin".*\}\],"total":1\}$
/ptark/gettark|{'$caller',"index":1,"count":10}|^\{"data":null,"total":0,"pagecnt":0\}$
/ptark/get_operation_log|{'$caller',"index":1,"count":10}|^\{"data":null,"total":0\}$
/ptark/postbUser|{'$caller',"oper_type":1,"busername":"buyer1"}|^\{"r":0\}$
/ptark/getbUsers|{'$caller',"index":1,"count":10}|^\{"data":\[\{"userid":[0-9]+,"busername":"buyer1"\}\],"total":1\}$
'
# A session lives a few seconds past its last heartbeat, as the front end keeps it: each request
# follows a heartbeat of its own, so a slow machine does not let the session lapse between them.
heartbeat() { post 8885 /ptark/refreshUser '{"username":"admin","uuid":"'"$uuid"'"}' >/dev/null; }
while IFS='|' read -r route body pattern; do
  [ -n "$route" ] || continue
  heartbeat
  post 8885 "$route" "$body" >/dev/null
  check "$route logged in answers $pattern (got $(cat "$work/reply"))" grep -qE "$pattern" "$work/reply"
done <<<"$loggedin"
heartbeat
post 8884 /ptark/exportTark "{$caller}" >/dev/null
id=$(sed -E 's/.*"fileId":"([^"]*)".*/\1/' "$work/reply")
check "logged-in export has its header row" bash -c "curl -s 'http://127.0.0.1:8886/file/$id' | head -1 | grep -q '^.\\{3\\}[^,]*,'"

# SIGTERM while a write runs: it finishes and its reply is sent whole, while new connections are
# refused; then the process ends with 0. A connection of the test holds the database's write
# lock, so the write waits in its handler until the test lets it go.
mkfifo "$work/release"
python3 -c '
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)
c.execute("begin immediate")
print("locked", flush=True)
sys.stdin.readline()
c.execute("rollback")' "$dest/data/e2e.db" <"$work/release" >"$work/locked" &
pids+=($!)
exec 7>"$work/release"
check "write lock held" wait_line '^locked$' "$work/locked"
heartbeat
begun=$(grep -c 'postbUser recv req begin' "$work/out1")
curl -s -o "$work/stop_reply" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
  -d "{$caller,\"oper_type\":1,\"busername\":\"buyer2\"}" http://127.0.0.1:8884/ptark/postbUser >"$work/stop_status" &
client=$!
write_running() { [ "$(grep -c 'postbUser recv req begin' "$work/out1")" -gt "$begun" ]; }
wait_until() { for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done; return 1; }
check "write running before the stop" wait_until write_running
kill -TERM "$last"
check "stopping line" wait_line '^stopping$' "$work/out1"
refused() { ! curl -s -o /dev/null -m 5 http://127.0.0.1:8884/test; }
check "new connections refused while stopping" wait_until refused
echo >&7; exec 7>&-
wait "$client"
check "the running write is answered whole (got $(cat "$work/stop_status") $(cat "$work/stop_reply"))" \
  test "$(cat "$work/stop_status") $(cat "$work/stop_reply")" = '200 {"r":0}'
wait "$last"; rc=$?
check "SIGTERM ends the process with 0 (got $rc)" test "$rc" -eq 0
check "the answered write is stored" test "$(python3 -c '
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select count(*) from [user_buyer] where [username]=?", ("buyer2",)).fetchone()[0])' "$dest/data/e2e.db")" = 1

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
(cd "$dest" && timeout 60 ./tarkd) >"$work/out3" 2>&1
rc=$?
check "8884 taken ends the process non-zero" test "$rc" -ne 0 -a "$rc" -ne 124
check "8884 taken prints 服务器错误" grep -q '^服务器错误$' "$work/out3"
kill "$blocker"; wait "$blocker" 2>/dev/null

# A settings file that cannot be parsed ends the process with the reader's error, on standard
# error (standard output may be silenced under the service manager) and in the log.
printf '[prod\nserver\n' > "$dest/conf/app.conf"
(cd "$dest" && timeout 60 ./tarkd) >"$work/out4" 2>"$work/err4"
rc=$?
bad="Error parsing $dest/conf/app.conf: line 1: expected "'`]`'" to close the section name"
check "bad settings end the process non-zero" test "$rc" -ne 0 -a "$rc" -ne 124
check "bad settings told on standard error (got $(cat "$work/err4"))" grep -qxF "$bad" "$work/err4"
check "bad settings told in the log" grep -qF "[E] $bad" "$dest/logs/tark.log"
check "bad settings: nothing served" bash -c "! grep -q 'listen server' '$work/out4'"

echo "e2e: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
