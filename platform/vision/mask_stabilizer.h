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
  PictureMotion motion_;
  std::vector<cv::Mat> previousMaps_;
  cv::Mat previousGrey_;        // at the motion size, CV_8U as the flow reads it
  cv::Mat previousGreyLevels_;  // the same in CV_32F, as the maps are moved
  cv::Size previousSize_;       // of the maps
};

}  // namespace platform
