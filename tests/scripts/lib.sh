# SPDX-License-Identifier: Apache-2.0
# Helpers for the shell tests: verdicts, a scratch folder, and what ffprobe
# says about a file.

# ctest reads this status as a skip (SKIP_RETURN_CODE).
skip() {
  echo "SKIPPED: $*"
  exit 77
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# A scratch folder, removed when the test ends however it ends.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/loomtest-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# The Debian package cpack makes from the build tree $1, in $scratch/package;
# its path in $deb.
make_package() {
  cpack -G DEB -B "$scratch/package" --config "$1/CPackConfig.cmake" > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
  set -- "$scratch"/package/*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb"
  deb=$1
}

quiet_ffmpeg() {
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" || fail "ffmpeg $*"
}

# Frames of the first video stream, counted by decoding.
frame_count() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$1"
}

# <width>x<height> of the first video stream.
frame_size() {
  ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1:nk=1 "$1" | paste -sd x
}

# <width>x<height> as players show the first video stream: a quarter turn
# in its display rotation swaps the stored width and height.
displayed_size() {
  size=$(frame_size "$1")
  case $(stream_entry "$1" stream_side_data=rotation) in
    90 | -90 | 270 | -270) echo "${size#*x}x${size%x*}" ;;
    *) echo "$size" ;;
  esac
}

stream_entry() {
  ffprobe -v error -select_streams v:0 -show_entries "$2" -of default=noprint_wrappers=1:nokey=1 "$1"
}

expect_equal() {
  [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"
}

# A short clip with a person in it (the first frames of a shared talking
# head, 480x270) when the shared footage is here, else a generated one.
make_clip() {
  output=$1 frames=$2 shared_dir=$3
  talking_head="$shared_dir/footage/people/p02_headpose_male__native.mp4"
  if [ -f "$talking_head" ]; then
    quiet_ffmpeg -i "$talking_head" -frames:v "$frames" -an -c:v libx264 -pix_fmt yuv420p "$output"
  else
    quiet_ffmpeg -f lavfi -i "testsrc2=size=320x180:rate=24" -frames:v "$frames" -c:v libx264 -pix_fmt yuv420p "$output"
  fi
}

# The clip as a phone records portrait video: the picture (the person's
# square in the lower part, plain grey headroom above, 270x480 upright) is
# stored sideways, 480x270, with a display rotation that turns it upright.
make_rotated_clip() {
  rotated=$1
  make_clip "$rotated.landscape.mp4" "$2" "$3"
  quiet_ffmpeg -i "$rotated.landscape.mp4" \
    -vf "crop=ih:ih,scale=270:270,setsar=1,pad=270:480:0:210:gray,transpose=clock" \
    -c:v libx264 -pix_fmt yuv420p "$rotated.sideways.mp4"
  quiet_ffmpeg -i "$rotated.sideways.mp4" -c copy -metadata:s:v:0 rotate=90 "$rotated"
  rm "$rotated.landscape.mp4" "$rotated.sideways.mp4"
}

# The mean alpha of the upper and of the lower half of one frame in the
# middle of a movie, as players show it: "<upper> <lower>". Further
# arguments go before -i (a decoder that keeps the alpha).
alpha_halves() {
  movie=$1
  shift
  ffmpeg -nostdin -v error "$@" -i "$movie" -vf "select=gte(n\\,8),alphaextract,scale=1:2:flags=area" \
    -frames:v 1 -f rawvideo -pix_fmt gray - | od -An -tu1 | xargs
}
