#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs figureloom builds on every clip of the shared footage and on the clips
# bench/make_clips.sh makes from it, and scores what each wrote: frames,
# empty masks, mean coverage and the verdict, jitter, and IoU against the
# human-annotated truth where there is one (and the truth's own jitter where
# it is given frame by frame).
#   bench/mask_report.sh [shared-dir] [figureloom ...]
# With several builds (say, an earlier commit's first), each clip is run by
# each build in turn, one line a build, so the figures compare in one report.
# LOOM_MADE_CLIPS: a folder of clips made earlier (made afresh otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
shared=${1:-../shared}
shift || true
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=(build/figureloom)
report=build/bench/mask_stream_report
footage="$shared/footage"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
made=${LOOM_MADE_CLIPS:-}
if [ -z "$made" ]; then
  made="$work/made"
  bench/make_clips.sh "$made" "$shared"
fi

truth_of() {
  local clip=$1 size
  case "$clip" in *__720p.mp4) size=720p ;; *) size=native ;; esac
  local base=${clip%__*}
  if [ -d "$(dirname "$clip")/mask_$size" ]; then echo "$(dirname "$clip")/mask_$size"
  elif [ -d "$base/mask_$size" ]; then echo "$base/mask_$size"
  elif [ -f "${base}_mask_$size.png" ]; then echo "${base}_mask_$size.png"; fi
}

# What else the report looks at on a made clip.
options_of() {
  case "$(basename "$1")" in
    m01_*) echo "--split 60" ;;  # 60 dog frames, then the person
    m02_*) echo "--tiles 5x4" ;;
  esac
}

for clip in "$footage"/people/*.mp4 "$footage"/truth/*.mp4 "$footage"/truth/*/*.mp4 "$footage"/nopeople/*.mp4 \
            "$made"/*.mp4; do
  # A truth per frame moves as the picture does: its own jitter is what a
  # mask that follows the picture perfectly would score.
  truth=$(truth_of "$clip")
  if [ -d "$truth" ]; then
    ffmpeg -v error -nostdin -i "$truth/%05d.png" -f image2pipe -c:v pgm -pix_fmt gray - > "$work/truth.pgm"
    printf '%-44s %-12s %-8s %s\n' "$(basename "$clip")" "truth" "-" "$("$report" "$work/truth.pgm")"
  fi
  for tool in "${tools[@]}"; do
    status=0
    "$tool" "$clip" > "$work/masks.pgm" 2> "$work/err" || status=$?
    last=$(tail -n 1 "$work/err")
    case "$last" in *complete*) verdict=person ;; *) verdict="exit $status" ;; esac
    # shellcheck disable=SC2046
    printf '%-44s %-12s %-8s %s\n' "$(basename "$clip")" "$(basename "$(dirname "$tool")")" "$verdict" \
      "$("$report" "$work/masks.pgm" $(truth_of "$clip") $(options_of "$clip"))"
  done
done
