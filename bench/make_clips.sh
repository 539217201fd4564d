#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the clips the mask report scores beside the shared footage, from that
# footage, in the same layout (<id>__720p.mp4, truth in mask_720p/%05d.png):
#   z01..z04  slow zooms and pans of the two annotated stills over 3 s, with
#             their truth masks moved the same way (the camera moves, the
#             content does not: a stable mask follows the picture)
#   m01       a dog clip (2 s, no person) followed by a person clip (1 s):
#             the dog frames must stay empty, the person must be kept
#   m02       20 frames of people from the shared clips in one 3000x2000
#             picture (5 x 4 tiles), 1 s: many small people at once
#   bench/make_clips.sh <out-dir> [shared-dir]
set -euo pipefail
out=$1
shared=${2:-$(dirname "$0")/../../shared}
footage="$shared/footage"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -v error -nostdin -y "$@"; }

# The camera moves over a 4x enlarged copy so that a frame's position is not
# rounded to whole output pixels (zoompan and crop place whole pixels). Both
# are slow, as a camera eases over a still: a 10 % zoom, a pan of 3 % of the
# width, in 3 s.
zoom_filter="scale=5120:2880:flags=bicubic,zoompan=z='1+0.10*on/89':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1280x720:fps=30"
pan_filter="scale=5120:2880:flags=bicubic,crop=4608:2592:x='144*n/89':y='64*n/89',scale=1280:720:flags=area"

move_still() {  # id source-still truth-png filter
  local id=$1 still=$2 truth=$3 filter=$4
  ff -i "$still" -frames:v 1 "$work/$id.png"
  ff -loop 1 -i "$work/$id.png" -vf "$filter,format=yuv420p" -frames:v 90 -r 30 -c:v libx264 -crf 18 \
    "$out/${id}__720p.mp4"
  mkdir -p "$out/$id/mask_720p"
  ff -loop 1 -i "$truth" -vf "$filter,format=gray" -frames:v 90 -start_number 0 "$out/$id/mask_720p/%05d.png"
}

skier="$footage/truth/t01_coco_000785_skier"
portrait="$footage/truth/t09_easyportrait_a"
move_still z01_skier_zoom "${skier}__720p.mp4" "${skier}_mask_720p.png" "$zoom_filter"
move_still z02_skier_pan "${skier}__720p.mp4" "${skier}_mask_720p.png" "$pan_filter"
move_still z03_portrait_zoom "${portrait}__720p.mp4" "${portrait}_mask_720p.png" "$zoom_filter"
move_still z04_portrait_pan "${portrait}__720p.mp4" "${portrait}_mask_720p.png" "$pan_filter"

# Dog, then a person: 60 + 30 frames at 1280x720.
ff -i "$footage/nopeople/d14_davis_dog__720p.mp4" \
   -i "$footage/truth/t13_davis_parkour/t13_davis_parkour__720p.mp4" \
   -filter_complex "[0:v]fps=30,setsar=1[a];[1:v]fps=30,setsar=1,trim=end_frame=30,setpts=PTS-STARTPTS[b];[a][b]concat=n=2:v=1[v]" \
   -map "[v]" -c:v libx264 -crf 18 -pix_fmt yuv420p "$out/m01_dog_then_person__720p.mp4"

# The collage: one frame from each of the shared people clips at several
# times, each fitted into a 600x500 tile on black.
tiles=()
for source in people/p02_headpose_male__native.mp4:0 people/p02_headpose_male__native.mp4:2 \
              people/p02_headpose_male__native.mp4:4 people/p08_asl_book__native.mp4:0 \
              people/p08_asl_book__native.mp4:2 people/p08_asl_book__native.mp4:3 \
              people/p16_astronaut_portrait__native.mp4:0 truth/t01_coco_000785_skier__native.mp4:0 \
              truth/t09_easyportrait_a__native.mp4:0 truth/t13_davis_parkour/t13_davis_parkour__native.mp4:0 \
              truth/t13_davis_parkour/t13_davis_parkour__native.mp4:1 truth/t13_davis_parkour/t13_davis_parkour__native.mp4:2 \
              truth/t13_davis_parkour/t13_davis_parkour__native.mp4:3 \
              truth/d01_davis_paragliding_launch/d01_davis_paragliding_launch__native.mp4:0 \
              truth/d01_davis_paragliding_launch/d01_davis_paragliding_launch__native.mp4:1 \
              people/p02_headpose_male__native.mp4:1 people/p02_headpose_male__native.mp4:3 \
              people/p08_asl_book__native.mp4:1 people/p16_astronaut_portrait__native.mp4:2 \
              truth/t09_easyportrait_a__native.mp4:1; do
  file=${source%:*} second=${source##*:}
  tile="$work/tile${#tiles[@]}.png"
  ff -ss "$second" -i "$footage/$file" -frames:v 1 \
     -vf "scale=600:500:force_original_aspect_ratio=decrease,pad=600:500:(ow-iw)/2:(oh-ih)/2" "$tile"
  tiles+=("$tile")
done
inputs=() layout=""
for i in "${!tiles[@]}"; do
  inputs+=(-i "${tiles[$i]}")
  if [ "$i" -gt 0 ]; then layout+="|"; fi
  layout+="$((i % 5 * 600))_$((i / 5 * 500))"
done
ff "${inputs[@]}" -filter_complex "xstack=inputs=20:layout=$layout" "$work/collage.png"
ff -loop 1 -i "$work/collage.png" -frames:v 30 -r 30 -c:v libx264 -crf 18 -pix_fmt yuv420p \
  "$out/m02_collage_20_people__3000x2000.mp4"
