# Eight frames spread over the clip, the mask tinted magenta: preview.png
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$VIDEO")
figureloom "$VIDEO" |
  ffmpeg -y -v error -i "$VIDEO" -f image2pipe -c:v pgm -framerate "$fps" -i - -filter_complex \
    "[1:v]$turn[mask];[0:v]setpts=PTS-STARTPTS,split[picture][paint];[paint]drawbox=c=magenta:t=fill[solid];[solid][mask]alphamerge=shortest=1,colorchannelmixer=aa=0.4[tint];[picture][tint]overlay=shortest=1,select='not(mod(n,$(( (frames + 7) / 8 ))))',scale=240:-2,tile=4x2:padding=4:margin=4[out]" \
    -map "[out]" -update 1 preview.png
