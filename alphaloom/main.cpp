// SPDX-License-Identifier: Apache-2.0
#include <optional>
#include <string>
#include <vector>

#include "alphaloom/entry.h"
#include "alphaloom/manual.h"
#include "common/byte_sink.h"
#include "common/status_lines.h"
#include "common/status_stream.h"
#include "common/usage_request.h"
#include "platform/core/allocator_tuning.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/inference/opencv_ml_service.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/vision/opencv_vision_service.h"

int main(int argc, char** argv) {
  loom::StandardStreams streams = loom::claimStandardStreams();
  std::vector<std::string> arguments(argv, argv + argc);
  // Answered before any service starts, so help works where models are missing.
  if (std::optional<loom::UsageRequest> request = loom::usageRequest(arguments)) {
    return loom::answerUsageRequest(*request, alphaloom::manual(), streams);
  }
  // As gzip does: binary mattes on a terminal are of no use to the person
  // there. A compile writes nothing on standard output.
  bool compiles = arguments.size() >= 2 && arguments[1] == "--compile";
  if (streams.outIsTerminal && !compiles) {
    loom::reportFailure(streams.err, loom::terminalOutputRefusal("mattes"));
    return 1;
  }
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  platform::keepFreedFrameMemoryForReuse();
  std::optional<std::string> video;
  if (!compiles && arguments.size() == 3) video = arguments[1];
  loom::StatusStream status(streams, "alphaloom", video);
  auto media = platform::makeFfmpegMediaService();
  auto vision = platform::makeOpenCvVisionService();
  auto ml = platform::makeOpenCvMlService();
  return alphaloom::runEntry(arguments, {*media, *vision, *ml, streams.out, status.sink()});
}
