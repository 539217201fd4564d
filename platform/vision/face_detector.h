// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/grid_detection.h"

namespace platform {

using DetectedFace = ScoredBox;

// YuNet face detector. The image is fitted into inputLongSide pixels on its
// long side (padded to multiples of 32), so small faces in big frames may be
// missed; faces come out in image pixels, best first.
// detect takes a BGR or BGRA image.
class FaceDetector {
 public:
  explicit FaceDetector(const std::string& modelPath, int inputLongSide = 320);
  std::vector<DetectedFace> detect(const cv::Mat& bgr, float minimumScore);

 private:
  GridDetectorNet net_;
  std::vector<std::string> outputNames_;
};

}  // namespace platform
