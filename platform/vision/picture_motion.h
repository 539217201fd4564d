// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

namespace platform {

// The size motion is followed at for pictures of this size: at most 160
// pixels on the long side, half the masks' working size. The motion that
// matters to a mask is smooth at that scale (a few cells of the networks'
// grids), and the flow costs a quarter of a millisecond there.
cv::Size motionSize(cv::Size picture);

// Where each pixel of a picture was in the picture before it: dense optical
// flow (DIS), which follows a camera's zoom or pan as well as a person's
// own motion.
class PictureMotion {
 public:
  // previous, current: CV_8UC1 grey pictures of one size. Returns, for every
  // pixel of current, the position (x, y) in previous that it came from:
  // CV_32FC2, the map cv::remap takes.
  cv::Mat sourcePositions(const cv::Mat& previous, const cv::Mat& current);

 private:
  // Made afresh for each picture size: the flow keeps buffers of the size
  // it first saw and must not be handed another.
  cv::Ptr<cv::DISOpticalFlow> flow_;
  cv::Size flowSize_;
};

// Pictures of the last frame moved to where sourcePositions says they are
// now: each CV_32FC1 image of the positions' size sampled bilinearly at
// every pixel's source, and where that source lies inside the last frame
// at all (CV_8UC1, 255 inside; 0 outside, where the moved images hold 0).
// One pass for all images, so the sampling weights are worked out once.
struct MovedPictures {
  std::vector<cv::Mat> images;
  cv::Mat inside;
};
MovedPictures followMotion(const std::vector<cv::Mat>& images, const cv::Mat& sourcePositions);

// A local grey difference (after a 3x3 mean, in levels of 255) between a
// moved picture and the current one from which they no longer match there:
// above compression noise and the blur of moving a picture by a fraction
// of a pixel.
inline constexpr float kMotionMismatchLevel = 12.f;

// Where the previous grey picture (CV_8UC1), moved as sourcePositions says,
// no longer matches the current one: something moved otherwise there, or
// the flow lost it, or it came into view. CV_8UC1 of the positions' size,
// 255 there.
cv::Mat unexplainedByMotion(const cv::Mat& previousGrey, const cv::Mat& currentGrey, const cv::Mat& sourcePositions);

}  // namespace platform
