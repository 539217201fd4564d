#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The fuzz gate: every committed input of a target run once, then, where
# asked, a short exploration from them on a fixed seed and a fixed number
# of runs, so that the same commit passes or fails the same way every time.
# Fails, printing the input, on any crash, hang, leak or broken promise.
#   replay.sh <target> <fuzzer> [runs seed]
# Inputs come from corpus/<target>/ (seeds/, findings/, explored/); the
# exploration writes what it finds into a temporary folder, never there.
set -euo pipefail
name=$1 fuzzer=$2 runs=${3:-0} seed=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus/$name
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders=()
for part in seeds findings explored; do
  [ -d "$corpus/$part" ] && folders+=("$corpus/$part")
done
inputs=$(find "${folders[@]}" -type f | wc -l)
echo "$name: $inputs committed inputs"

limits=(-timeout=60 -rss_limit_mb=3072 -max_len=1048576 -artifact_prefix="$work/")
report() {
  echo "$name: the fuzzer stopped with status $1:"
  grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$work/log" | tail -60
  for finding in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
    [ -f "$finding" ] || continue
    echo "finding $(basename "$finding") ($(stat -c %s "$finding") bytes), base64:"
    head -c 4096 "$finding" | base64 -w 0
    echo
  done
  exit 1
}

# Each input once, by name, so that a failure names the input.
status=0
find "${folders[@]}" -type f -print0 | xargs -0 "$fuzzer" "${limits[@]}" > "$work/log" 2>&1 || status=$?
[ "$status" -eq 0 ] || report "$status"
echo "$name: every committed input ran"

if [ "$runs" -gt 0 ]; then
  mkdir "$work/new"
  "$fuzzer" "${limits[@]}" -seed="$seed" -runs="$runs" -print_final_stats=1 "$work/new" "${folders[@]}" \
    > "$work/log" 2>&1 || report $?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^Done [0-9]+ runs' "$work/log" || true
fi
