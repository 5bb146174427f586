#!/usr/bin/env bash
# Installs what the T-SQL check needs: node (Debian's, when there is none) and the parser pinned by
# package-lock.json. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
# npm ls fails when what is installed is not what the lock file names.
cd "$here"
npm ls --silent >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error
