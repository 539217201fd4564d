#include "figureloom/frames_ahead.h"

#include <utility>

namespace figureloom {

FramesAhead::FramesAhead(loom::FrameSource& source, PersonSegmenter& segmenter, size_t depth, int64_t lastFrame)
    : source_(source), segmenter_(segmenter), depth_(depth), framesLeft_(lastFrame) {}

std::optional<platform::Sample> FramesAhead::next() {
  readAhead();
  if (ahead_.empty()) {
    if (readFailure_) std::rethrow_exception(std::exchange(readFailure_, nullptr));
    return std::nullopt;
  }
  platform::Sample sample = std::move(ahead_.front());
  ahead_.pop_front();
  return sample;
}

void FramesAhead::readAhead() {
  // The frame handed out next counts too: depth frames beyond it.
  while (!ended_ && !readFailure_ && ahead_.size() <= depth_ && framesLeft_ > 0) {
    try {
      std::optional<platform::Sample> sample = source_.nextSample();
      if (!sample) {
        ended_ = true;
        return;
      }
      ahead_.push_back(std::move(*sample));
      --framesLeft_;
    } catch (...) {
      readFailure_ = std::current_exception();
      return;
    }
    const platform::Sample& read = ahead_.back();
    // A frame without an image is refused when its turn comes.
    if (read.imageBuffer) segmenter_.prepare(*read.imageBuffer, platform::imageOrientation(read.displayRotation));
  }
}

}  // namespace figureloom
