#!/usr/bin/env bash
# Lays out an installation: the binary, conf/, the stored-file directories, the import templates
# and the report fonts. Usage: install.sh BUILD_DIR DEST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
dest=$2
mkdir -p "$dest"/{conf,file,upload,upload_ds,upload_report,upload_report_file,logs,data}
install -m 0755 "$build/tarkd" "$dest/tarkd"
install -m 0755 "$build/tark-useradd" "$dest/tark-useradd"
# An existing settings file is the operator's: keep it.
[ -f "$dest/conf/app.conf" ] || install -m 0644 "$root/conf/app.conf" "$dest/conf/app.conf"
cp -r "$root/install/file/." "$dest/file/"
# The reports name two Windows fonts; WenQuanYi Micro Hei stands in for both (Latin and CJK).
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ -f "$font" ]; then
  for name in simfang.ttf 微软雅黑.ttf; do
    [ -f "$dest/$name" ] || cp "$font" "$dest/$name"
  done
fi
