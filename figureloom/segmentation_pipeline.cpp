// SPDX-License-Identifier: Apache-2.0
#include "figureloom/segmentation_pipeline.h"

#include "common/coverage_meter.h"
#include "common/frame_source.h"
#include "common/pixel_access.h"
#include "common/status_lines.h"
#include "figureloom/errors.h"
#include "common/frames_ahead.h"
#include "figureloom/person_segmenter.h"
#include "figureloom/pgm_mask_stream.h"

namespace figureloom {

namespace {

double maskCoverage(uint64_t sampledSum, size_t width, size_t height) {
  int64_t denominator = loom::coverageDenominator(static_cast<int64_t>(width), static_cast<int64_t>(height));
  // An empty mask shows nobody; it must not turn the mean into NaN.
  if (denominator == 0) return 0.0;
  return loom::CoverageMeter::frameCoverage(sampledSum, static_cast<double>(denominator));
}

}  // namespace

void run(const std::vector<std::string>& arguments, const Services& services) {
  // The arguments must be exactly the program name and one video path.
  if (arguments.size() != 2) throw toolError(kBadArguments);

  loom::FrameSource source(services.media, {toolError(kNoVideoTrack), toolError(kNoFrameImage),
                                            toolError(kDecodingInterrupted)});
  source.open(arguments[1]);
  PersonSegmenter segmenter(services.vision);

  int64_t frameCount = 0;
  loom::CoverageMeter meter(kFrameCap);
  // The frame past the cap is still written, then the run fails.
  loom::FramesAhead<platform::BegunFrame> frames(source, beginSegmentation(segmenter), kFramesSegmentedAhead,
                                                 kFrameCap + 1);
  while (auto frame = frames.next()) {
    // A frame read without an image has no begun work and is refused here, in its turn.
    if (!frame->begun) throw toolError(kNoFrameImage);
    platform::PixelBuffer mask = segmenter.segment(std::move(frame->begun));

    // The lock lasts until the end of this iteration and is released even when a throw below
    // leaves it.
    loom::ReadOnlyLock lock(mask);
    if (!mask.baseAddress()) throw toolError(kUnreadableMask);
    PgmFrame pgm = encodePgmFrame(mask);
    // The mask is written to out before progress and the cap check, so a failing run keeps every
    // mask written so far.
    services.out.write(pgm.bytes.data(), pgm.bytes.size());
    ++frameCount;
    loom::writeProgress(services.err, frameCount);
    meter.add(maskCoverage(pgm.sampledSum, mask.width(), mask.height()));
    // The cap is checked after the write, so the frame that crosses the cap is already out when
    // the run fails.
    if (meter.exceedsCap(frameCount)) throw toolError(kTooManyFrames);
  }

  // The source is asked only after the last frame, so anything it throws comes before the presence
  // decision.
  source.checkCompleted();
  if (!meter.personPresent(frameCount)) throw toolError(kNoPerson);
  // This is reached only when nothing above threw, so the completion line marks success.
  loom::writeCompletion(services.err, frameCount);
}

}  // namespace figureloom
