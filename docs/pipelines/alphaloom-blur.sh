# The person sharp over a blurred background: blurred.mp4
alphaloom "$VIDEO" "$MODEL" |
  ffmpeg -y -v error -i "$VIDEO" -f rawvideo -pix_fmt gray -s 1280x720 -framerate "$fps" -i - -filter_complex \
    "[1:v]$turn[mask];[0:v]setpts=PTS-STARTPTS,split[sharp][back];[back]gblur=sigma=20[blurred];[sharp][mask]alphamerge=shortest=1[person];[blurred][person]overlay=shortest=1,format=yuv420p[out]" \
    -map "[out]" -map '0:a?' -c:a aac -shortest blurred.mp4
