// SPDX-License-Identifier: Apache-2.0
// Where a figureloom frame's time goes, on one clip: reading and beginning
// the frames ahead (decoder wait included), each stage of the segmentation
// engine, and the PGM frame written out. The frames go through the tool's
// own frames-ahead, segmenter and handler.
//
//   segmentation_profile <clip> [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/byte_sink.h"
#include "common/frame_source.h"
#include "common/frames_ahead.h"
#include "figureloom/person_segmenter.h"
#include "figureloom/pgm_mask_stream.h"
#include "figureloom/segmentation_pipeline.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/vision/opencv_vision_service.h"
#include "platform/vision/person_segmentation.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point& last) {
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - last).count();
  last = now;
  return seconds;
}

}  // namespace

// The tool's own segmentation handler, over an engine this bench can ask
// for its stage times.
class ProfiledVision final : public platform::VisionService {
 public:
  explicit ProfiledVision(platform::PersonSegmentationEngine& engine) : engine_(engine) {}
  std::unique_ptr<platform::SequenceRequestHandler> makeSequenceRequestHandler() override {
    return platform::makeSegmentationHandler(engine_);
  }
  std::unique_ptr<platform::ImageRequestHandler> makeImageRequestHandler(const platform::PixelBuffer&,
                                                                         platform::DisplayRotation) override {
    return nullptr;  // figureloom asks for none
  }

 private:
  platform::PersonSegmentationEngine& engine_;
};

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <clip> [frames]\n", argv[0]);
    return 2;
  }
  const int64_t limit = argc == 3 ? std::atol(argv[2]) : std::numeric_limits<int64_t>::max();
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  auto media = platform::makeFfmpegMediaService();
  platform::PersonSegmentationEngine engine;
  ProfiledVision vision(engine);
  int devNull = ::open("/dev/null", O_WRONLY);
  loom::FileDescriptorSink out(devNull, "standard output");

  double decodeWait = 0, engineTime = 0, write = 0;
  long frames = 0;
  const auto start = Clock::now();
  auto last = start;
  try {
    // The frames in flight exactly as figureloom holds them.
    const loom::ToolError failure{"bench", 1, "The clip could not be read."};
    loom::FrameSource source(*media, {failure, failure, failure});
    source.open(argv[1]);
    figureloom::PersonSegmenter segmenter(vision);
    loom::FramesAhead<platform::BegunFrame> ahead(source, figureloom::beginSegmentation(segmenter),
                                                  figureloom::kFramesSegmentedAhead, limit);
    // Reading and beginning the frames ahead happen inside next().
    while (auto frame = ahead.next()) {
      decodeWait += secondsSince(last);
      platform::PixelBuffer image = segmenter.segment(std::move(frame->begun));
      engineTime += secondsSince(last);
      image.lockReadOnly();
      figureloom::PgmFrame pgm = figureloom::encodePgmFrame(image);
      image.unlockReadOnly();
      out.write(pgm.bytes.data(), pgm.bytes.size());
      write += secondsSince(last);
      ++frames;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const auto& t = engine.stageTimes();
  auto ms = [&](double seconds) { return frames ? 1000.0 * seconds / frames : 0.0; };
  std::printf("%ld frames, %.1f fps, %.2f ms a frame; faces looked for on %d\n", frames, frames / total, ms(total),
              t.faceSearches);
  std::printf("  read and begin ahead %.2f (of it: prepare %.2f | faces %.2f) | gating %.2f (person detector %.2f) | "
              "upsampling %.2f | mask copy and write %.2f  (ms a frame)\n"
              "  beside them on the engine's worker: network %.2f (of it: body network %.2f on %d crops); the frame's "
              "finish waited for it %.2f, helping with its layers\n",
              ms(decodeWait), ms(t.prepare), ms(t.faces), ms(t.gating), ms(t.personDetector),
              ms(t.upsampling), ms(write), ms(t.network), ms(t.bodyCrops), t.bodyCropRuns, ms(t.networkWait));
  ::close(devNull);
  return 0;
}
