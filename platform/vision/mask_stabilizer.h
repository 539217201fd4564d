// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/picture_motion.h"

namespace platform {

// Carries the maps a mask is made from (the person probability, the edge
// model's coefficients) from earlier frames into the current one along the
// picture's motion, so a still, a slow zoom or pan and a seated speaker get
// a mask that holds to the picture instead of shimmering with the networks'
// noise. The last frame's maps are moved the way the picture moved (optical
// flow) and blended in wherever the moved picture matches the current one;
// where it does not (occlusion, something new, a cut), the current frame
// decides. No frame is held back: frame t depends on frames up to t only.
// Works at the networks' working resolution.
class MaskStabilizer {
 public:
  // maps: this frame's maps (CV_32F, the grey's size), the same number and
  // meaning every frame; grey: the frame's grey picture (CV_8UC1) in the
  // same orientation. Returns the stabilised maps, in the same order.
  std::vector<cv::Mat> stabilize(std::vector<cv::Mat> maps, const cv::Mat& grey);
  // Forget the past: the next frame starts afresh (the segmentation network
  // or the picture's orientation changed).
  void reset();

 private:
  // How much of the moved last frame each pixel takes (CV_32F, 0 to the
  // largest carry); empty when nothing carries over (first frame, a cut).
  cv::Mat carryFrom(const cv::Mat& sourcePositions, const cv::Mat& grey) const;

  PictureMotion motion_;
  std::vector<cv::Mat> previousMaps_;
  cv::Mat previousGrey_;
};

}  // namespace platform
