// SPDX-License-Identifier: Apache-2.0
#include "common/container_frame_count.h"

#include "platform/media/ffmpeg_file_input.h"

namespace loom {

std::optional<int64_t> containerFrameCount(const std::string& path) noexcept {
  try {
    platform::FfmpegFileInput input(path);
    // The first video track, as the run reads it.
    const std::vector<int> tracks = platform::videoStreamIndices(*input.context());
    if (!tracks.empty() && input.context()->streams[tracks.front()]->nb_frames > 0) {
      return input.context()->streams[tracks.front()]->nb_frames;
    }
  } catch (...) {
    // The run opens the file again and reports what is wrong with it.
  }
  return std::nullopt;
}

}  // namespace loom
