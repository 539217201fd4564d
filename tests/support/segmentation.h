// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "platform/core/orientation.h"
#include "platform/vision/person_segmentation.h"

namespace loomtest {

// One frame through the engine, begun and finished at once.
inline cv::Mat segmentOne(platform::PersonSegmentationEngine& engine, const cv::Mat& bgra,
                          platform::DisplayRotation rotation = {}) {
  cv::Mat mask(bgra.size(), CV_8UC1);
  engine.finishInto(engine.begin(bgra, rotation), bgra, mask);
  return mask;
}

}  // namespace loomtest
