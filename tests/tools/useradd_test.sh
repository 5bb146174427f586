#!/usr/bin/env bash
# tark-useradd on a fresh installation: creates the administrator from a password on standard
# input, then changes that password; the stored value is a hash, never the password.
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
stored() { sqlite3 data/tark.db "select password from [user] where username='admin'"; }

out=$(echo 'first-secret' | ./tark-useradd admin)
[ "$out" = "user admin created" ] || fail "create said: $out"
first=$(stored)
[[ $first == '$argon2id$'* ]] || fail "stored password is not an Argon2id hash: $first"

out=$(echo 'second-secret' | ./tark-useradd admin)
[ "$out" = "password of admin changed" ] || fail "change said: $out"
[ "$(stored)" != "$first" ] || fail "password unchanged"
[ "$(sqlite3 data/tark.db "select count(*) from [user]")" = 1 ] || fail "a second row was added"

if echo '' | ./tark-useradd admin 2>err.txt; then fail "an empty password was accepted"; fi
grep -q "an empty password is not accepted" err.txt || fail "empty password: $(cat err.txt)"
echo "useradd: ok"
