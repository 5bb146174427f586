#!/usr/bin/env bash
# Hostile clients against the real binary, in a network namespace of its own (the fixed ports
# stay free for anything else on the machine). Prints what it measured; asserts nothing.
#   1. 60 connections declaring bodies of 18 MiB each (just over the 1 GiB body budget in all)
#      trickle a byte a second, while logins are timed; how long until the tricklers are let go.
#   2. 50 clients ask for a 16 MiB file and never read; how long the server holds their
#      descriptors.
#   3. The descriptor limit and the connection cap: the figures the server logs, and what it
#      does when more clients connect than the cap lets in (held, not accepted; no spinning).
# Usage: bench/slow_clients.sh        QUICK=1 uses 5-second timeouts instead of the defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${TARK_BENCH_NETNS:-}" ]; then
  "$root/scripts/build.sh" --target tarkd --target tark-useradd >/dev/null
  export TARK_BENCH_NETNS=1
  exec unshare -rn bash -c 'ip link set lo up && exec "$0"' "$0"
fi

work=$(mktemp -d /tmp/tark-slow-XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
inst=$work/inst
"$root/scripts/install.sh" "${BUILD_DIR:-$root/build}" "$inst"
if [ -n "${QUICK:-}" ]; then
  printf 'idle_timeout = 5\nheader_timeout = 5\nbody_timeout = 5\nsend_timeout = 5\n' >> "$inst/conf/app.conf"
fi
(cd "$inst" && echo benchpw | ./tark-useradd admin >/dev/null)
head -c $((16 << 20)) /dev/urandom > "$inst/file/big.bin"

start_server() {  # [hard descriptor limit]
  (cd "$inst" && { [ -z "${1:-}" ] || ulimit -n "$1"; } && exec ./tarkd >"$work/console.txt" 2>&1) &
  server=$!
  for _ in $(seq 100); do curl -sf -o /dev/null http://127.0.0.1:8884/test && return; sleep 0.1; done
  echo "the server did not start"; cat "$work/console.txt"; exit 1
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; server=; }

cat > "$work/clients.py" <<'PY'
import json, os, socket, sys, threading, time

PID = int(sys.argv[2])
LOGIN = json.dumps({"username": "admin", "password": "benchpw"}).encode()

def fds():
    return len(os.listdir(f"/proc/{PID}/fd"))

def rss_mib():
    for line in open(f"/proc/{PID}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0

def cpu_seconds():
    f = open(f"/proc/{PID}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")

def login(port=8884, timeout=30):
    t = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(b"POST /ptark/login HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(LOGIN), LOGIN))
        status = s.recv(65536).split(b" ", 2)[1].decode()
        s.close()
    except OSError as e:
        status = type(e).__name__
    return status, (time.monotonic() - t) * 1000

class Logins(threading.Thread):
    """Times a login every few seconds beside the measurement, so a slow one holds up nothing."""
    def __init__(self, every=5):
        super().__init__(daemon=True)
        self.every, self.done, self.results = every, threading.Event(), []
    def run(self):
        while not self.done.is_set() and len(self.results) < 100:
            self.results.append(login())
            self.done.wait(self.every)
    def report(self):
        self.done.set()
        self.join(60)
        statuses = {}
        for st, _ in self.results:
            statuses[st] = statuses.get(st, 0) + 1
        times = sorted(ms for _, ms in self.results) or [0.0]
        return f"{statuses}, median {times[len(times) // 2]:.0f} ms, slowest {times[-1]:.0f} ms"

def closed_by_server(s):
    try:
        return s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True

def tricklers():
    n, each = 60, 18 << 20
    conns, refused = [], 0
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", 8884))
        s.sendall(b"POST /ptark/importTark HTTP/1.1\r\nHost: b\r\nContent-Length: %d\r\n\r\n" % each)
        conns.append(s)
    print(f"  {n} connections declare {n * each / (1 << 30):.2f} GiB in all and send a byte a second")
    t0 = time.monotonic()
    let_go = {}
    logins = Logins()
    logins.start()
    while len(let_go) < n and time.monotonic() - t0 < 200:
        for i, s in enumerate(conns):
            if i in let_go:
                continue
            if closed_by_server(s):
                let_go[i] = time.monotonic() - t0
                continue
            try:
                s.send(b"x")
            except OSError:
                let_go[i] = time.monotonic() - t0
        time.sleep(1)
    print(f"  logins meanwhile: {logins.report()}; server RSS {rss_mib():.0f} MiB")
    if let_go:
        v = sorted(let_go.values())
        print(f"  tricklers let go: {len(v)} of {n}, the first after {v[0]:.0f} s, the last after {v[-1]:.0f} s")
    else:
        print(f"  tricklers let go: none within 200 s")
    for s in conns:
        s.close()

def non_readers():
    n = 50
    base = fds()
    conns = []
    for _ in range(n):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", 8885))
        s.sendall(b"GET /file/big.bin HTTP/1.1\r\nHost: b\r\n\r\n")
        conns.append(s)
    t0 = time.monotonic()
    logins = Logins()
    logins.start()
    time.sleep(2)
    print(f"  {n} clients ask for a 16 MiB file and read nothing: server descriptors {base} -> {fds()}")
    while fds() > base + 2 and time.monotonic() - t0 < 120:
        time.sleep(1)
    held = fds() - base
    print(f"  after {time.monotonic() - t0:.0f} s the server holds {max(held, 0)} of their descriptors")
    print(f"  logins meanwhile: {logins.report()}")
    for s in conns:
        s.close()

def at_the_cap(cap):
    n = cap + 200
    base = fds()
    conns = [socket.create_connection(("127.0.0.1", 8884)) for _ in range(n)]
    time.sleep(2)
    print(f"  {n} idle connections made: server descriptors {base} -> {fds()}")
    c0 = cpu_seconds()
    time.sleep(5)
    print(f"  processor time of the server over 5 s at the cap: {cpu_seconds() - c0:.2f} s")
    waiting = threading.Thread(target=lambda: print("  a login while at the cap, answered once 100 connections close: %s in %.0f ms" % login()))
    waiting.start()
    time.sleep(1)
    for s in conns[:100]:
        s.close()
    waiting.join(60)
    for s in conns[100:]:
        s.close()

{"tricklers": tricklers, "non_readers": non_readers}.get(sys.argv[1], lambda: at_the_cap(int(sys.argv[3])))()
PY

echo "1. trickled bodies"
start_server
python3 "$work/clients.py" tricklers "$server"
echo "2. clients that do not read"
python3 "$work/clients.py" non_readers "$server"
stop_server

echo "3. descriptors (hard limit lowered to 1024 for this run)"
start_server 1024
line=$(grep -a "open files at most" "$inst/logs/tark.log" | tail -1)
echo "  logged: ${line#*] }"
cap=$(sed -n 's/.*connections at most \([0-9]*\).*/\1/p' <<<"$line")
python3 "$work/clients.py" cap "$server" "$cap"
curl -s -o /dev/null -w "  after the run: /test answers %{http_code}\n" http://127.0.0.1:8884/test
stop_server
