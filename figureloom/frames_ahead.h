#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>

#include "common/frame_source.h"
#include "figureloom/person_segmenter.h"

namespace figureloom {

// Hands out the source's frames in order while keeping a few more read
// ahead, each named to the segmenter as soon as it is read so that its
// segmentation can start while earlier frames finish. Whatever reading
// raises is held back and thrown only once every frame read before it has
// been handed out: the host sees each frame and each error exactly where it
// would without the look-ahead. Nothing is read past the last frame the run
// can use (lastFrame frames in all).
class FramesAhead {
 public:
  FramesAhead(loom::FrameSource& source, PersonSegmenter& segmenter, size_t depth, int64_t lastFrame);

  // The next frame, or none at the end of the stream.
  std::optional<platform::Sample> next();

 private:
  void readAhead();

  loom::FrameSource& source_;
  PersonSegmenter& segmenter_;
  size_t depth_;
  int64_t framesLeft_;
  std::deque<platform::Sample> ahead_;
  std::exception_ptr readFailure_;
  bool ended_ = false;
};

}  // namespace figureloom
