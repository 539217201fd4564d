#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the seeds a fuzz target's corpus starts from: small files of each
# kind the target reads, one per codec family and container for the media
# target, each model form for the two model targets.
#   make-seeds.sh <media|compiled_model|model_compile> <out folder> [seed tool]
# The seed tool (loom_fuzz_seeds, built in the sanitizer tree) makes the
# ONNX models. The results are committed in corpus/<target>/seeds/ and kept
# there even when a merge finds they add no coverage: FFmpeg is not
# instrumented, so a codec's seed adds little coverage of our own code but
# is the only way the fuzzer reaches that codec's decoder at all.
set -euo pipefail
name=$1 out=$2 seed_tool=${3:-}
mkdir -p "$out"

clip() {  # clip <file> <ffmpeg arguments...>
  local file=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out/$file"
}

case $name in
  media)
    video="-f lavfi -i testsrc=size=64x48:rate=10"
    # shellcheck disable=SC2086
    {
      clip h264_bframes.mp4 $video -frames:v 6 -c:v libx264 -bf 2 -g 4
      clip h264_audio.ts $video -f lavfi -i sine=duration=0.5 -frames:v 5 -c:v libx264 -g 3 -c:a aac -shortest
      clip h264.mkv $video -frames:v 4 -c:v libx264
      clip h264.avi $video -frames:v 4 -c:v libx264
      clip hevc.mkv $video -frames:v 4 -c:v libx265 -x265-params log-level=none
      clip ffv1.mkv $video -frames:v 3 -c:v ffv1
      clip vp9.webm $video -frames:v 4 -c:v libvpx-vp9 -deadline realtime
      clip vp9.mp4 $video -frames:v 4 -c:v libvpx-vp9 -deadline realtime
      clip vp9.ts $video -frames:v 4 -c:v libvpx-vp9 -deadline realtime
      clip vp9.avi $video -frames:v 4 -c:v libvpx-vp9 -deadline realtime
      clip vp8.webm $video -frames:v 4 -c:v libvpx -deadline realtime
      clip av1.mkv $video -frames:v 3 -c:v libaom-av1 -cpu-used 8
      # MPEG-4 part 2 in its variants and containers: its decoder once
      # aborted the process on damaged pictures.
      clip mpeg4_bframes.avi $video -frames:v 5 -c:v mpeg4 -bf 1
      clip mpeg4_xvid.avi $video -frames:v 4 -c:v mpeg4 -vtag xvid
      clip mpeg4_qpel.mkv $video -frames:v 4 -c:v mpeg4 -flags +qpel -bf 1
      clip mpeg4_gmc.mp4 $video -frames:v 4 -c:v mpeg4 -gmc 1
      clip mpeg4_partitioned.mov $video -frames:v 4 -c:v mpeg4 -data_partitioning 1
      clip mpeg4_raw.m4v $video -frames:v 3 -c:v mpeg4 -f m4v
      clip h263.3gp $video -frames:v 3 -c:v h263 -s 128x96
      clip msmpeg4.avi $video -frames:v 3 -c:v msmpeg4
      clip wmv2.asf $video -frames:v 3 -c:v wmv2
      clip mjpeg.mov $video -frames:v 3 -c:v mjpeg -pix_fmt yuvj422p
      clip mpeg2.mpg $video -frames:v 5 -c:v mpeg2video
      clip theora.ogv $video -frames:v 4 -c:v libtheora
      clip flv1.flv $video -frames:v 4 -c:v flv1
      clip frames.gif $video -frames:v 3
      clip h264_10bit.mkv $video -frames:v 3 -c:v libx264 -pix_fmt yuv420p10le
      clip prores.mov $video -frames:v 2 -c:v prores_ks
      clip raw.y4m $video -frames:v 2 -s 16x12 -pix_fmt yuv420p
      clip rotated.mp4 $video -frames:v 3 -c:v libx264 -metadata:s:v rotate=90
    }
    # Recordings joined end to end, and one missing a packet.
    cat "$out/h264_audio.ts" "$out/h264_audio.ts" > "$out/joined.ts"
    head -c 2256 "$out/h264_audio.ts" > "$out/lost.ts"
    tail -c +2445 "$out/h264_audio.ts" >> "$out/lost.ts"
    ;;
  model_compile)
    "$seed_tool" onnx "$out"
    ;;
  compiled_model)
    "$seed_tool" compiled "$out"
    ;;
  *)
    echo "unknown fuzz target $name" >&2
    exit 2
    ;;
esac
