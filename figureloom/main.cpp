// SPDX-License-Identifier: Apache-2.0
#include <optional>
#include <string>
#include <vector>

#include "common/byte_sink.h"
#include "common/status_lines.h"
#include "common/status_stream.h"
#include "common/tool_entry.h"
#include "common/usage_request.h"
#include "figureloom/manual.h"
#include "figureloom/segmentation_pipeline.h"
#include "platform/core/allocator_tuning.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/vision/opencv_vision_service.h"

int main(int argc, char** argv) {
  loom::StandardStreams streams = loom::claimStandardStreams();
  std::vector<std::string> arguments(argv, argv + argc);
  // Answered before any service starts, so help works where models are missing.
  if (std::optional<loom::UsageRequest> request = loom::usageRequest(arguments)) {
    return loom::answerUsageRequest(*request, figureloom::manual(), streams);
  }
  // As gzip does: binary masks on a terminal are of no use to the person there.
  if (streams.outIsTerminal) {
    loom::reportFailure(streams.err, loom::terminalOutputRefusal("masks"));
    return 1;
  }
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::keepFreedFrameMemoryForReuse();
  std::optional<std::string> video;
  if (arguments.size() == 2) video = arguments[1];
  loom::StatusStream status(streams, "figureloom", video);
  return loom::runAndReport(status.sink(), [&] {
    auto media = platform::makeFfmpegMediaService();
    auto vision = platform::makeOpenCvVisionService();
    figureloom::run(arguments, {*media, *vision, streams.out, status.sink()});
  });
}
