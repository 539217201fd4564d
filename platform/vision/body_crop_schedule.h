// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/body_crop_ownership.h"
#include "platform/vision/picture_motion.h"

namespace platform {

// When the body network runs, on which person boxes, and what the frames
// between its runs take instead.
//
// Frames are begun ahead of the ones being finished, and the person
// evidence grows as frames are finished: a frame's crops are chosen from
// the evidence as it stood a fixed number of frames back (evidenceLag),
// never from however far finishing has got, so the masks do not depend on
// how far ahead frames are begun (up to evidenceLag - 1 frames).
//
// The network runs again when a person moved since its last run, at most
// on every minRunInterval-th frame. Every frame between two runs takes the
// last run's answers moved along the picture's dense motion since that run
// (body_crop_motion.h): the outline stays the body network's from frame to
// frame. A still person, a seated speaker, a slow pan cost one crop network
// every few frames: the network runs again only once the last run's
// picture, moved as the flow says, no longer matches the current one over
// more than a small share of a box. The picture decides, not the flow
// alone: a fast person is where coarse flow loses track.
class BodyCropSchedule {
 public:
  // maxRunInterval: the network runs at least on every maxRunInterval-th
  // frame; barelyMoved: the share of a box whose picture may have changed
  // (above).
  // minRunInterval: runs are at least this many frames apart.
  BodyCropSchedule(int minRunInterval, int maxRunInterval, float barelyMoved, int evidenceLag)
      : minRunInterval_(minRunInterval), maxRunInterval_(maxRunInterval), barelyMoved_(barelyMoved),
        evidenceLag_(evidenceLag) {}

  // What a begun frame does about the body network.
  struct Plan {
    bool runs = false;     // crops are cut and run for this frame
    bool barelyMoved = false;  // no box changed beyond the motion since the last run
    cv::Mat motionSinceRun;  // not running: where each pixel was at the last run (motion size, CV_32FC2)
    cv::Mat changed;         // likewise: where the moved picture no longer matches (CV_8U, 255)
    double motionToWork = 1;
    // The last run's answers are moved to this frame.
    bool carries() const { return !runs && !motionSinceRun.empty(); }
  };

  // In the order frames are begun. frameNumber counts begun frames from 1.
  // The person boxes (work pixels) the frame's crops may be chosen from.
  std::vector<cv::Rect2f> evidenceFor(uint64_t frameNumber) const;
  // Whether this frame runs the network or reuses its last answers;
  // people: the boxes the network may look at (none where it does not
  // serve the frame); small: the frame's upright picture; workSize: the
  // size of its probability map.
  Plan plan(const std::vector<cv::Rect2f>& people, const cv::Mat& small, cv::Size workSize);

  // In the order frames are finished: the person boxes known once frame
  // frameNumber was finished; frame 0: those found before the first frame
  // was finished, which the frames up to the lag take.
  void rememberEvidence(uint64_t frameNumber, std::vector<cv::Rect2f> personBoxes);
  // The answers a finished frame uses: for a frame that ran, its own
  // (remembered for the frames after it); for one that carries, the last
  // run's moved along the motion since, but for people whose picture the
  // motion no longer explains over most of their box (a cut, a person the
  // flow lost), whom the whole-frame map draws.
  std::vector<BodyCropAnswer> answersFor(const Plan& plan, std::vector<BodyCropAnswer> ran);

 private:
  int minRunInterval_;
  int maxRunInterval_;
  float barelyMoved_;
  int evidenceLag_;
  std::deque<std::pair<uint64_t, std::vector<cv::Rect2f>>> evidence_;
  // Begin order.
  PictureMotion motion_;
  cv::Mat runGrey_;  // the last running frame's picture, at the motion size
  int framesSinceRun_ = 0;
  // Finish order.
  std::vector<BodyCropAnswer> lastAnswers_;
};

}  // namespace platform
