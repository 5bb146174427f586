#!/usr/bin/env bash
# scripts/install.sh on a fresh directory and again over it, as an upgrade: the settings file
# readable by its owner and the service's group only, kept on the upgrade with the settings it
# lacks named, a settings file open to every user closed, the import templates replaced, and the
# systemd unit left as it is but compared with this version's. Stand-in binaries: the script is
# tested, not the programs it copies.
# Usage: install_test.sh SOURCE_DIR
set -euo pipefail
src=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/build"
for b in tarkd tark-useradd; do printf '#!/bin/sh\n' > "$dir/build/$b"; done
dest=$dir/inst
# A group every machine has, standing in for the service's.
group=$(id -gn)
export TARK_GROUP=$group TARK_SYSTEMD_UNIT=$dir/tarkd.service

fail() { echo "FAIL: $*" >&2; exit 1; }
says() { grep -qF -- "$2" <<<"$1" || fail "install.sh did not say \"$2\"; it said: $1"; }
mode() { stat -c %a "$1"; }

out=$("$src/scripts/install.sh" "$dir/build" "$dest")
says "$out" "installed conf/app.conf (mode 0640, group $group)"
[ "$(mode "$dest/conf/app.conf")" = 640 ] || fail "conf/app.conf installed $(mode "$dest/conf/app.conf")"
[ "$(stat -c %G "$dest/conf/app.conf")" = "$group" ] || fail "conf/app.conf not given to $group"
[ "$(mode "$dest/data")" = 750 ] || fail "data/ made $(mode "$dest/data")"
[ "$(mode "$dest/tarkd")" = 755 ] || fail "tarkd installed $(mode "$dest/tarkd")"
grep -q replaced <<<"$out" && fail "a fresh installation replaced something: $out"

# The operator's settings, open to everyone and without the log bound; a template changed since.
printf '[prod]\ndriver = SQLite3\ndatabase = data/tark.db\npassword = secret\n' > "$dest/conf/app.conf"
chmod 0644 "$dest/conf/app.conf"
echo stale > "$dest/file/导入生产计划.csv"
sed "s#/opt/tark#$dest#g" "$src/install/systemd/tarkd.service" > "$TARK_SYSTEMD_UNIT"
out=$("$src/scripts/install.sh" "$dir/build" "$dest")
says "$out" "replaced tarkd"
says "$out" "kept conf/app.conf as it is"
grep -q "password = secret" "$dest/conf/app.conf" || fail "the kept settings file changed"
says "$out" "was open to every user of the machine (mode 0644)"
[ "$(mode "$dest/conf/app.conf")" = 640 ] || fail "the kept conf/app.conf left $(mode "$dest/conf/app.conf")"
says "$out" "conf/app.conf lacks log_max_total_mb"
grep -q "lacks database\|lacks driver\|lacks port\|lacks server" <<<"$out" && fail "named a setting the file has, or one without a value: $out"
says "$out" "replaced the import template file/导入生产计划.csv"
cmp -s "$src/install/file/导入生产计划.csv" "$dest/file/导入生产计划.csv" || fail "template not replaced"
says "$out" "the systemd unit $TARK_SYSTEMD_UNIT is this version's"

# A unit of an older version, or edited, is left as it is and the way to the new one is told.
echo "Environment=OLD=1" >> "$TARK_SYSTEMD_UNIT"
before=$(cat "$TARK_SYSTEMD_UNIT")
out=$("$src/scripts/install.sh" "$dir/build" "$dest")
says "$out" "left the systemd unit $TARK_SYSTEMD_UNIT as it is"
says "$out" "systemctl daemon-reload"
[ "$(cat "$TARK_SYSTEMD_UNIT")" = "$before" ] || fail "the unit was changed"
# A unit of another installation is not this one's business.
sed -i "s#^WorkingDirectory=.*#WorkingDirectory=/elsewhere#" "$TARK_SYSTEMD_UNIT"
out=$("$src/scripts/install.sh" "$dir/build" "$dest")
grep -q "systemd unit" <<<"$out" && fail "spoke of another installation's unit: $out"
echo "install.sh: all checks passed"
