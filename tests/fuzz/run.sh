#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time over its seed corpus: run.sh TARGET CORPUS SECONDS.
# New inputs go to a scratch directory, so the seeds in the tree stay as they are; a crash, a leak,
# a sanitizer finding or a hang fails the run and leaves its input in fuzz-artifacts/ under the
# current directory (the build directory under ctest).
set -euo pipefail
target=$1
corpus=$2
seconds=$3
name=$(basename "$target")
scratch=$(mktemp -d "/tmp/tark-$name-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p fuzz-artifacts
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$PWD/fuzz-artifacts/$name-" "$scratch" "$corpus"
