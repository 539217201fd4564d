# The video's frame rate, so that mask n lines up with frame n, and the turn
# ffmpeg gives the picture to show it upright (phones store portrait video
# sideways), so that the masks are turned with it.
fps=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of default=nw=1:nk=1 "$VIDEO")
case $(ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of default=nw=1:nk=1 "$VIDEO") in
  90) turn=transpose=cclock ;;
  -90 | 270) turn=transpose=clock ;;
  180 | -180) turn=hflip,vflip ;;
  *) turn=null ;;
esac
