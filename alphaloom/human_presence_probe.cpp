// SPDX-License-Identifier: Apache-2.0
#include "alphaloom/human_presence_probe.h"

namespace alphaloom {

bool probeForPerson(platform::VisionService& vision, const platform::PixelBuffer& frame, platform::DisplayRotation rotation) {
  platform::DetectHumanRectanglesRequest request;
  request.upperBodyOnly = true;
  auto handler = vision.makeImageRequestHandler(frame, rotation);
  platform::DetectHumanRectanglesRequest* requests[] = {&request};
  handler->perform(requests);
  // A request left without any results counts as no person, the same answer as results that all
  // fall below the threshold.
  if (!request.results) return false;
  for (const platform::HumanObservation& observation : *request.results) {
    // The first observation scoring at least kPersonConfidence answers yes, so a score of exactly
    // 0.3 counts and later results are not read.
    if (observation.confidence >= kPersonConfidence) return true;
  }
  return false;
}

}  // namespace alphaloom
