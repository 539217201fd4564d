// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/person_detector.h"

namespace platform {

// The detector's objects followed from one run to the next, each with the
// class evidence of its recent life. On one frame the detector's call is
// noisy: a running dog may be "person" by a little on a few frames while it
// is "dog" by far on the frames around them. Over a second it is not, so an
// object counts as a person only while the person class leads the others
// over its recent runs; a person the detector sees well on some runs only
// stays a person. Boxes are followed by their overlap, which is enough at
// the detector's rate (a few frames apart), and else by how near their
// centres stayed.
class ObjectTracks {
 public:
  // memoryFrames: how long an object not seen again is still followed (and
  // its box still counts); historyRuns: how many of its latest detector
  // runs its class evidence sums; personScore: the person score it must
  // have reached on one of them at least.
  ObjectTracks(int memoryFrames, size_t historyRuns, float personScore)
      : memoryFrames_(memoryFrames), historyRuns_(historyRuns), personScore_(personScore) {}

  // What one detector run found on this frame (may be nothing).
  void see(const std::vector<DetectedObject>& objects);
  // The latest box of every object followed within the memory whose recent
  // history says person.
  std::vector<cv::Rect2f> personBoxes() const;
  // The latest box of every object followed within the memory that its
  // recent history calls an animal rather than a person.
  std::vector<cv::Rect2f> animalBoxes() const;
  // Called once a frame has been gated.
  void endFrame();

 private:
  struct Track {
    cv::Rect2f box;
    int framesUnseen = 0;
    std::deque<DetectedObject> history;  // newest last, at most historyRuns_
    bool isPerson(float personScore) const;
    // The class of its strongest other call.
    int otherClass() const;
  };

  int memoryFrames_;
  size_t historyRuns_;
  float personScore_;
  std::vector<Track> tracks_;
};

}  // namespace platform
