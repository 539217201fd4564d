// SPDX-License-Identifier: Apache-2.0
#include "common/container_frame_count.h"

#include "platform/media/ffmpeg_file_input.h"

namespace loom {

std::optional<int64_t> containerFrameCount(const std::string& path) noexcept {
  try {
    platform::FfmpegFileInput input(path);
    AVFormatContext* format = input.context();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      // Cover art is no video track.
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      if (stream->nb_frames > 0) return stream->nb_frames;
      return std::nullopt;
    }
  } catch (...) {
    // The run opens the file again and reports what is wrong with it.
  }
  return std::nullopt;
}

}  // namespace loom
