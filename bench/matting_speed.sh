#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# alphaloom end to end (start-up included) per frame over a 20-frame 720p
# clip, in bfloat16 as this CPU runs it and on the float path (oneDNN capped
# to AVX-512 without bfloat16), against OpenCV's plain float forward alone,
# all interleaved in one run; the figures are medians.
#   bench/matting_speed.sh <compiled-model> [shared-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
compiled=$1
shared=${2:-../shared}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/twenty.mp4"
ffmpeg -v error -nostdin -i "$shared/footage/people/p02_headpose_male__720p.mp4" -frames:v 20 -c:v libx264 -crf 12 "$clip"

seconds() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$work/fast"; : > "$work/float"; : > "$work/plain"
for _ in $(seq "$rounds"); do
  echo "$(seconds build/alphaloom "$clip" "$compiled") / 20 * 1000" | bc -l >> "$work/fast"
  echo "$(ONEDNN_MAX_CPU_ISA=AVX512_CORE seconds build/alphaloom "$clip" "$compiled") / 20 * 1000" | bc -l >> "$work/float"
  build/bench/onednn_forward "$compiled" "$clip" 4 1 | awk '/^OpenCV plain/ { print $4 }' >> "$work/plain"
done
fast=$(median < "$work/fast"); float=$(median < "$work/float"); plain=$(median < "$work/plain")
build/bench/onednn_forward "$compiled" "$clip" 0 1 | head -1
printf 'OpenCV plain forward alone: %.1f ms\n' "$plain"
printf 'alphaloom per frame, as this CPU runs it: %.1f ms = %.3f of the plain forward\n' "$fast" "$(echo "$fast / $plain" | bc -l)"
printf 'alphaloom per frame, float path:         %.1f ms = %.3f of the plain forward\n' "$float" "$(echo "$float / $plain" | bc -l)"
