// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "platform/vision/picture_motion.h"

namespace platform {

// The whole-frame network's last map, carried to a following frame along
// the picture's motion, for frames on which the body network draws the
// people: there the whole-frame map only says where people are, which the
// frame before said as well, moved as the picture moved; running both
// networks on one frame would cost as much as the two frames around it.
// Only a map the network drew for the frame just before is carried, and a
// carried map is not remembered: every other frame at least is the
// network's own.
class WholeFrameCarry {
 public:
  // The map the network drew for frame `ticket` (work pixels, CV_32F) from
  // its small upright picture (CV_8UC3).
  void remember(uint64_t ticket, const cv::Mat& probability, const cv::Mat& small);
  // The map nothing may be carried from (another kind of map was drawn).
  void forget();
  // The last map moved to frame `ticket`'s picture, or empty where it is
  // not of the frame just before, or of another size.
  cv::Mat carriedTo(uint64_t ticket, const cv::Mat& small, cv::Size workSize);

 private:
  uint64_t ticket_ = 0;
  cv::Mat probability_;
  cv::Mat small_;  // the small upright picture it was drawn from
  PictureMotion motion_;
};

}  // namespace platform
