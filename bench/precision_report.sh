#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What bfloat16 does to the tools' output: each shared 720p clip through
# figureloom and through alphaloom with the given compiled models, once as
# this CPU runs them and once with oneDNN capped to AVX-512 without bfloat16
# (the float path), and the two mask streams compared in 8-bit levels. On a
# CPU without native bfloat16 both runs take the float path and every figure
# is 0; without AMX, figureloom's are (its bfloat16 products need AMX).
# alphaloom reads the first $MATTING_FRAMES frames (default 30) of each clip.
#   bench/precision_report.sh [shared-dir] [compiled-model ...]
set -euo pipefail
cd "$(dirname "$0")/.."
shared=${1:-../shared}
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compare=build/bench/stream_difference

build/bench/layer_precision_speed 1 | head -1
clips=$(ls "$shared"/footage/*/*__720p.mp4 "$shared"/footage/truth/*/*__720p.mp4 2>/dev/null | sort)
echo "== figureloom: bfloat16 against float (mean, 99.9th percentile, maximum, in levels)"
for clip in $clips; do
  build/figureloom "$clip" > "$work/fast.pgm" 2> /dev/null || true
  ONEDNN_MAX_CPU_ISA=AVX512_CORE build/figureloom "$clip" > "$work/float.pgm" 2> /dev/null || true
  printf '%-44s %s\n' "$(basename "$clip")" "$("$compare" "$work/fast.pgm" "$work/float.pgm")"
done
for model in "$@"; do
  echo "== alphaloom with $(basename "$model"): bfloat16 against float"
  for clip in $clips; do
    ffmpeg -v error -nostdin -y -i "$clip" -frames:v "${MATTING_FRAMES:-30}" -c:v libx264 -crf 12 "$work/short.mp4"
    build/alphaloom "$work/short.mp4" "$model" > "$work/fast.raw" 2> /dev/null || true
    ONEDNN_MAX_CPU_ISA=AVX512_CORE build/alphaloom "$work/short.mp4" "$model" > "$work/float.raw" 2> /dev/null || true
    printf '%-44s %s\n' "$(basename "$clip")" "$("$compare" "$work/fast.raw" "$work/float.raw" 1280 720)"
  done
done
