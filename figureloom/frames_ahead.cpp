// SPDX-License-Identifier: Apache-2.0
#include "figureloom/frames_ahead.h"

#include <utility>

namespace figureloom {

FramesAhead::FramesAhead(loom::FrameSource& source, PersonSegmenter& segmenter, size_t depth, int64_t lastFrame)
    : source_(source), segmenter_(segmenter), depth_(depth), framesLeft_(lastFrame) {}

std::unique_ptr<FrameInFlight> FramesAhead::next() {
  readAhead();
  if (ahead_.empty()) {
    if (readFailure_) std::rethrow_exception(std::exchange(readFailure_, nullptr));
    return nullptr;
  }
  std::unique_ptr<FrameInFlight> frame = std::move(ahead_.front());
  ahead_.pop_front();
  return frame;
}

void FramesAhead::readAhead() {
  // The frame handed out next counts too: depth frames beyond it.
  while (!ended_ && !readFailure_ && ahead_.size() <= depth_ && framesLeft_ > 0) {
    std::optional<platform::Sample> sample;
    try {
      sample = source_.nextSample();
    } catch (...) {
      readFailure_ = std::current_exception();
      return;
    }
    if (!sample) {
      ended_ = true;
      return;
    }
    --framesLeft_;
    auto& frame = *ahead_.emplace_back(std::make_unique<FrameInFlight>(FrameInFlight{std::move(*sample), nullptr}));
    // A frame without an image is refused when its turn comes.
    if (frame.sample.imageBuffer) {
      frame.segmentation = segmenter_.begin(*frame.sample.imageBuffer, frame.sample.displayRotation);
    }
  }
}

}  // namespace figureloom
