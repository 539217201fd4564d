#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Explores a fuzz target with fresh random seeds for as long as asked: by
# hand, never in the gate. Starts from the committed corpus, writes crashes
# to fuzz-findings/<target>/ in the current folder, and merges whatever
# reached new code into corpus/<target>/explored/ for you to commit.
#   explore.sh <target> <fuzzer> <seconds> [libFuzzer flags...]
# for example, from build-asan/fuzz:
#   ../../fuzz/explore.sh media ./fuzz_media 1800
set -euo pipefail
name=$1 fuzzer=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus/$name
findings=$PWD/fuzz-findings/$name
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings" "$corpus/explored" "$work/corpus"
folders=()
for part in seeds findings explored; do
  [ -d "$corpus/$part" ] && folders+=("$corpus/$part")
done
case $name in
  media) set -- -max_len=65536 "$@" ;;
esac

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$work/corpus" "${folders[@]}" > "$work/log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^Done [0-9]+ runs|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/log" || true
# In fork mode (-fork=N) the figures are on its last status line.
grep -E '^#[0-9]+: cov' "$work/log" | tail -1 || true
tail -1 "$work/log"
# Only inputs that add coverage to what is committed are kept.
"$fuzzer" -merge=1 "$corpus/explored" "$work/corpus" > "$work/merge.log" 2>&1 || true
grep -E 'MERGE-OUTER: [0-9]+ new files' "$work/merge.log" || true
if [ "$status" -ne 0 ]; then
  echo "$name: the fuzzer stopped with status $status:"
  grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$work/log" | tail -60
  ls -l "$findings"
  exit 1
fi
