// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>

#include "common/frame_source.h"
#include "figureloom/person_segmenter.h"

namespace figureloom {

// A frame handed out by FramesAhead: the sample as read, and its
// segmentation begun (none when the sample holds no image).
struct FrameInFlight {
  platform::Sample sample;
  std::unique_ptr<platform::BegunFrame> segmentation;
};

// The frames in flight, and the only list of them: it reads the source's
// frames in order while keeping a few more read ahead, and begins each
// one's segmentation as soon as it is read, so that it starts while earlier
// frames finish; the begun work travels with the frame. Whatever reading
// raises is held back and thrown only once every frame read before it has
// been handed out: the host sees each frame and each error exactly where it
// would without the look-ahead. Nothing is read past the last frame the run
// can use (lastFrame frames in all).
class FramesAhead {
 public:
  FramesAhead(loom::FrameSource& source, PersonSegmenter& segmenter, size_t depth, int64_t lastFrame);

  // The next frame, or null at the end of the stream.
  std::unique_ptr<FrameInFlight> next();

 private:
  void readAhead();

  loom::FrameSource& source_;
  PersonSegmenter& segmenter_;
  size_t depth_;
  int64_t framesLeft_;
  std::deque<std::unique_ptr<FrameInFlight>> ahead_;
  std::exception_ptr readFailure_;
  bool ended_ = false;
};

}  // namespace figureloom
