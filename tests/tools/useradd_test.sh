#!/usr/bin/env bash
# tark-useradd on a fresh installation: creates the administrator from a password on standard
# input, then changes that password; the stored value is a hash, never the password. On a terminal
# the password is typed twice; its options, and a database it cannot reach, are told as the server
# tells them.
# Usage: useradd_test.sh TARK_USERADD SOURCE_DIR
set -euo pipefail
tool=$1
src=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/conf" "$dir/data"
cp "$src/conf/app.conf" "$dir/conf/app.conf"
cp "$tool" "$dir/tark-useradd"
cd "$dir"

fail() { echo "FAIL: $*" >&2; exit 1; }
stored() { sqlite3 data/tark.db "select password from [user] where username='${1:-admin}'"; }
users() { sqlite3 data/tark.db "select count(*) from [user]"; }

out=$(echo 'first-secret' | ./tark-useradd admin)
[ "$out" = "user admin created" ] || fail "create said: $out"
first=$(stored)
[[ $first == '$argon2id$'* ]] || fail "stored password is not an Argon2id hash: $first"

out=$(echo 'second-secret' | ./tark-useradd admin)
[ "$out" = "password of admin changed" ] || fail "change said: $out"
[ "$(stored)" != "$first" ] || fail "password unchanged"
[ "$(users)" = 1 ] || fail "a second row was added"

if echo '' | ./tark-useradd admin 2>err.txt; then fail "an empty password was accepted"; fi
grep -q "an empty password is not accepted" err.txt || fail "empty password: $(cat err.txt)"

# Help is help, and no name starts with '-': nothing reaches the database.
./tark-useradd --help >out.txt || fail "--help failed"
grep -q '^usage: tark-useradd USERNAME$' out.txt || fail "--help said: $(cat out.txt)"
./tark-useradd -h | grep -q '^usage: ' || fail "-h is not help"
for arg in -x --system; do
  rc=0; echo pw | ./tark-useradd "$arg" >out.txt 2>err.txt || rc=$?
  [ "$rc" = 2 ] || fail "$arg: exit $rc"
  grep -q "^tark-useradd: unknown option $arg\$" err.txt || fail "$arg said: $(cat err.txt)"
done
rc=0; ./tark-useradd 2>err.txt || rc=$?
[ "$rc" = 2 ] && grep -q '^usage: ' err.txt || fail "no name: exit $rc, $(cat err.txt)"
[ "$(users)" = 1 ] || fail "an option became a user"

# On a terminal the password is asked for twice, without echo; two that differ change nothing.
# NAME ANSWER... : runs the tool on a pseudo-terminal, typing each answer after a prompt; prints
# what the terminal showed and exits with the tool's status. Bounded by a 60 s deadline.
on_terminal() {
  python3 - ./tark-useradd "$@" <<'PY'
import os, pty, select, sys, time
argv, answers = sys.argv[1:3], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)
shown, typed, deadline = b"", 0, time.time() + 60
while time.time() < deadline:
    if typed < len(answers) and shown.count(b": ") > typed:
        os.write(fd, answers[typed].encode() + b"\n")
        typed += 1
    ready, _, _ = select.select([fd], [], [], 1)
    if not ready:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    shown += data
sys.stdout.write(shown.decode("utf-8", "replace"))
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
before=$(stored)
rc=0; out=$(on_terminal admin 'typed-one' 'typed-two') || rc=$?
[ "$rc" = 1 ] || fail "differing passwords: exit $rc: $out"
grep -q 'new password: ' <<<"$out" && grep -q 'the same password again: ' <<<"$out" || fail "prompts: $out"
grep -q 'the passwords do not match; nothing is changed' <<<"$out" || fail "mismatch said: $out"
[ "$(stored)" = "$before" ] || fail "a mismatch changed the password"
out=$(on_terminal operator 'typed-pw' 'typed-pw') || fail "create on a terminal: $out"
grep -q 'user operator created' <<<"$out" || fail "create on a terminal said: $out"
! grep -q 'typed-pw' <<<"$out" || fail "the password was echoed: $out"
[[ $(stored operator) == '$argon2id$'* ]] || fail "operator not stored"

# A database that cannot be reached: the driver's reason, the connection string without its
# password and, for a driver name unixODBC does not know, the names it knows; nothing is asked.
for driver in 'No Such Driver' 'SQLite9'; do
  printf '[prod]\ndriver = %s\nserver = db1\nuser = sa\npassword = Secr3t-pw\ndatabase = data/x.db\n' "$driver" >conf/app.conf
  rc=0; echo 'pw' | ./tark-useradd admin >out.txt 2>err.txt || rc=$?
  [ "$rc" = 1 ] || fail "$driver: exit $rc"
  grep -qE '^(database not reachable|schema): .+' err.txt || fail "$driver: no reason: $(cat err.txt)"
  grep -qF "connection: driver={$driver};" err.txt || fail "$driver: no connection string: $(cat err.txt)"
  grep -qF 'PWD=;' err.txt || fail "$driver: password not left out: $(cat err.txt)"
  grep -qF "the ODBC driver \"$driver\" is not registered; unixODBC knows: " err.txt || fail "$driver: drivers: $(cat err.txt)"
  grep -q 'SQLite3' err.txt || fail "$driver: registered drivers not named: $(cat err.txt)"
  ! grep -q 'Secr3t' err.txt out.txt || fail "$driver: the password was printed"
done
echo "useradd: ok"
