#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the README's pipelines for one tool exactly as written in
# docs/pipelines, with the built tool on PATH, on a short landscape clip and
# on a phone clip stored sideways, and checks what players would show:
# frame count, displayed size, alpha, the preview's size, and that the
# person's mask lands on the person once the picture is turned upright.
# Then runs them again over their own outputs with a stand-in tool that
# writes fewer masks than the clip has frames: the outputs must end with
# the last mask.
set -eu
tool=$1 build=$2 source=$3 shared=$4
. "$source/tests/scripts/lib.sh"
pipelines="$source/docs/pipelines"
make_scratch
PATH="$build:$PATH"
export PATH

frames=16
make_clip "$scratch/landscape.mp4" "$frames" "$shared"
make_rotated_clip "$scratch/phone.mp4" "$frames" "$shared"
expect_equal "$(displayed_size "$scratch/phone.mp4")" 270x480 "the phone clip as shown"
# Without the shared footage the clips show nobody: the tools then write
# empty masks and end with an error line, which the pipelines do not see.
people=no
[ -f "$shared/footage/FOOTAGE.md" ] && people=yes

# Runs frame-rate-and-turn.sh and one pipeline in the folder, as a user would
# paste them; the log keeps the tool's progress and ffmpeg's report.
run_pipeline() {
  folder=$1 name=$2
  mkdir -p "$folder"
  log="$folder.$name.log"
  (cd "$folder" && sh -eu -c '. "$1"; . "$2"' sh "$pipelines/frame-rate-and-turn.sh" "$pipelines/$name.sh") \
    > "$log" 2>&1 || { cat "$log"; fail "$name in ${folder#"$scratch"/}"; }
}

expect_tool_completed() {
  [ "$people" = yes ] || return 0
  grep -qF "{\"frames\":$frames,\"complete\":true}" "$log" || { cat "$log"; fail "$tool did not complete"; }
}

# The transparent movie of this tool and the ffmpeg arguments that decode
# its alpha.
transparent_movie() {
  if [ "$tool" = figureloom ]; then echo "$1/transparent.webm"; else echo "$1/transparent.mov"; fi
}
alpha_decoder() {
  if [ "$tool" = figureloom ]; then echo "-c:v libvpx-vp9"; fi
}

# Every pipeline on VIDEO into the folder $1; the frames come out at the
# size $2 (as shown), the previews at $3.
check_pipelines() {
  folder=$1 size=$2 preview_size=$3

  run_pipeline "$folder" "$tool-blur"
  expect_tool_completed
  expect_equal "$(frame_count "$folder/blurred.mp4")" "$frames" "blurred frames"
  expect_equal "$(displayed_size "$folder/blurred.mp4")" "$size" "blurred size"

  run_pipeline "$folder" "$tool-transparent"
  expect_tool_completed
  movie=$(transparent_movie "$folder")
  if [ "$tool" = figureloom ]; then
    expect_equal "$(stream_entry "$movie" stream_tags=alpha_mode)" 1 "VP9 alpha"
  else
    case "$(stream_entry "$movie" stream=pix_fmt)" in
      yuva444p*) ;;
      *) fail "ProRes 4444 without alpha" ;;
    esac
  fi
  expect_equal "$(frame_count "$movie")" "$frames" "transparent frames"
  expect_equal "$(displayed_size "$movie")" "$size" "transparent size"

  run_pipeline "$folder" "$tool-preview"
  expect_tool_completed
  preview="$folder/preview.png"
  expect_equal "$(frame_size "$preview")" "$preview_size" "preview size"
  expect_equal "$(frame_count "$preview")" 1 "preview pictures"
}

# The person fills the lower part of the upright phone picture and nobody
# is in the grey above: a mask left sideways or turned the wrong way puts
# the alpha elsewhere.
expect_person_below() {
  [ "$people" = yes ] || return 0
  # shellcheck disable=SC2046 # the decoder arguments are separate words
  set -- $(alpha_halves "$1" $(alpha_decoder))
  [ "$2" -gt $((2 * $1 + 10)) ] || fail "the mask is not on the person: mean alpha $1 above, $2 below"
}

# Four by two frames 240 wide, 4 pixels between and 4 around: 136 high for
# 16:9 frames, 426 high for 9:16 ones.
case "$tool" in
  figureloom)
    export VIDEO="$scratch/landscape.mp4"
    check_pipelines "$scratch/landscape" 480x270 980x284
    VIDEO="$scratch/phone.mp4"
    check_pipelines "$scratch/phone" 270x480 980x864
    expect_person_below "$(transparent_movie "$scratch/phone")"
    ;;
  alphaloom)
    fixture="$shared/models/matting_fixture_selfie_src_pha_1280x720.onnx"
    [ -f "$fixture" ] || skip "the matting fixture model is not here"
    alphaloom --compile "$fixture" "$scratch/fixture.compiled" || fail "compiling the matting fixture"
    MODEL="$scratch/fixture.compiled"
    export MODEL
    for clip in landscape phone; do
      (cd "$scratch" && mkdir "$clip-720p" && cd "$clip-720p" && VIDEO="$scratch/$clip.mp4" sh -eu "$pipelines/alphaloom-normalise.sh") \
        > "$scratch/$clip-720p.log" 2>&1 || { cat "$scratch/$clip-720p.log"; fail "alphaloom-normalise on $clip"; }
      normalised="$scratch/$clip-720p/video-720p.mp4"
      expect_equal "$(displayed_size "$normalised")" 1280x720 "normalised size"
      expect_equal "$(frame_count "$normalised")" "$frames" "normalised frames"
      export VIDEO="$normalised"
      check_pipelines "$scratch/$clip" 1280x720 980x284
    done
    # The portrait picture stands in the middle of the normalised frame.
    expect_person_below "$(transparent_movie "$scratch/phone")"
    ;;
  *) fail "no pipelines for $tool" ;;
esac

# A stand-in for the tool that writes the masks of the first frames only,
# in the stored orientation, as the tool does when it stops at its frame
# cap. The pipelines run again in the phone clip's folder, over the outputs
# already there.
masks=11
mkdir "$scratch/stand-in"
if [ "$tool" = figureloom ]; then
  format="-f image2pipe -c:v pgm"
  VIDEO="$scratch/phone.mp4"
else
  format="-f rawvideo"
  VIDEO="$scratch/phone-720p/video-720p.mp4"
fi
cat > "$scratch/stand-in/$tool" <<EOF
#!/bin/sh
exec ffmpeg -nostdin -v error -noautorotate -i "\$1" -frames:v $masks -pix_fmt gray $format -
EOF
chmod +x "$scratch/stand-in/$tool"
export VIDEO
PATH="$scratch/stand-in:$PATH"
for name in blur transparent preview; do
  run_pipeline "$scratch/phone" "$tool-$name"
done
expect_equal "$(frame_count "$scratch/phone/blurred.mp4")" "$masks" "blurred frames after the last mask"
expect_equal "$(frame_count "$(transparent_movie "$scratch/phone")")" "$masks" "transparent frames after the last mask"
expect_equal "$(frame_count "$scratch/phone/preview.png")" 1 "preview pictures after the last mask"
echo "$tool pipelines ran"
