#!/usr/bin/env bash
# Lays out an installation: the binary, conf/, the stored-file directories, the import templates
# and the report fonts. Usage: install.sh BUILD_DIR DEST
# Run again over an installation to upgrade it: it says on standard output what it replaced and
# what it left as it was (the settings file with the settings it lacks, the systemd unit).
# TARK_GROUP (default tark): the service's group, given read access to conf/app.conf.
# TARK_SYSTEMD_UNIT (default /etc/systemd/system/tarkd.service): the installed unit to compare.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
dest=$2
group=${TARK_GROUP:-tark}
unit=${TARK_SYSTEMD_UNIT:-/etc/systemd/system/tarkd.service}
say() { printf 'install: %s\n' "$*"; }

mkdir -p "$dest"/{conf,file,upload,upload_ds,upload_report,upload_report_file,logs}
# The database and the files beside it hold every password hash: not for other users.
[ -d "$dest/data" ] || install -d -m 0750 "$dest/data"
for bin in tarkd tark-useradd; do
  [ -f "$dest/$bin" ] && say "replaced $bin"
  install -m 0755 "$build/$bin" "$dest/$bin"
done

# conf/app.conf holds the database password: the owner and the service's group read it, nobody
# else. An existing one is the operator's: kept, only its mode tightened.
conf=$dest/conf/app.conf
# Gives the file to the service's group where there is one and it may (root, or a member).
to_group() { getent group "$group" >/dev/null 2>&1 && chgrp "$group" "$1" 2>/dev/null; }
if [ ! -f "$conf" ]; then
  install -m 0640 "$root/conf/app.conf" "$conf"
  if to_group "$conf"; then
    say "installed conf/app.conf (mode 0640, group $group): set the database in it"
  else
    say "installed conf/app.conf (mode 0640): set the database in it"
  fi
else
  say "kept conf/app.conf as it is"
  mode=$(printf '%04o' "$((8#$(stat -c %a "$conf")))")
  if (( 8#$mode & 8#007 )); then
    if to_group "$conf"; then
      chmod g+r,g-wx,o-rwx "$conf"
      say "conf/app.conf was open to every user of the machine (mode $mode) and holds the database password: now mode $(printf '%04o' "$((8#$(stat -c %a "$conf")))"), group $group"
    else
      say "conf/app.conf is open to every user of the machine (mode $mode) and holds the database password: give it to the service's group and run chmod o-rwx on it"
    fi
  fi
  # Keys this version's settings file gives a value that the kept one does not set at all.
  keys() { sed -nE "s/^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*[=:]$2.*/\\1/p" "$1" | tr '[:upper:]' '[:lower:]' | sort -u; }
  missing=$(comm -23 <(keys "$root/conf/app.conf" '[[:space:]]*[^[:space:]]') <(keys "$conf" ''))
  for key in $missing; do
    line=$(grep -iE "^[[:space:]]*$key[[:space:]]*[=:]" "$root/conf/app.conf" | head -1 | sed -E 's/[[:space:]]+$//')
    say "conf/app.conf lacks $key, a setting of this version: the server uses its default (this version's file has \"$line\")"
  done
fi

# The import templates belong to this version's import: replaced.
for f in "$root"/install/file/*; do
  name=$(basename "$f")
  if [ -f "$dest/file/$name" ] && ! cmp -s "$f" "$dest/file/$name"; then say "replaced the import template file/$name"; fi
  cp "$f" "$dest/file/$name"
done

# The reports name two Windows fonts; WenQuanYi Micro Hei stands in for both (Latin and CJK).
# Fonts already there are kept (an installation may carry the real ones).
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ -f "$font" ]; then
  for name in simfang.ttf 微软雅黑.ttf; do
    [ -f "$dest/$name" ] || cp "$font" "$dest/$name"
  done
fi

# The service unit is the machine's: left as it is, and compared with this version's (for this
# installation's directory) when it runs this installation.
if [ -f "$unit" ]; then
  workdir=$(sed -nE 's/^WorkingDirectory=(.*)$/\1/p' "$unit" | tail -1)
  if [ -n "$workdir" ] && [ "$(realpath -m "$workdir")" = "$(realpath -m "$dest")" ]; then
    shipped=$root/install/systemd/tarkd.service
    take="cp $shipped $unit"
    if [ "$workdir" != /opt/tark ]; then
      take="sed 's#/opt/tark#$workdir#g' $shipped > $unit"
    fi
    if cmp -s "$unit" <(sed "s#/opt/tark#$workdir#g" "$shipped"); then
      say "the systemd unit $unit is this version's"
    else
      say "left the systemd unit $unit as it is: it is not this version's $shipped (your own changes, or settings this version brings); to take the new one: $take && systemctl daemon-reload, then restart tarkd"
    fi
  fi
fi
