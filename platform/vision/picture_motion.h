// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

namespace platform {

// Where each pixel of a picture was in the picture before it: dense optical
// flow (DIS), which follows a camera's zoom or pan as well as a person's
// own motion, at the small size the masks are worked on.
class PictureMotion {
 public:
  PictureMotion();
  // previous, current: CV_8UC1 grey pictures of one size. Returns, for every
  // pixel of current, the position (x, y) in previous that it came from:
  // CV_32FC2, the map cv::remap takes.
  cv::Mat sourcePositions(const cv::Mat& previous, const cv::Mat& current);

 private:
  cv::Ptr<cv::DISOpticalFlow> flow_;
};

// image (any type cv::remap takes), moved to where sourcePositions says it
// is now; positions outside image take outside.
cv::Mat followMotion(const cv::Mat& image, const cv::Mat& sourcePositions, double outside);

}  // namespace platform
