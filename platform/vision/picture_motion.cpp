// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/picture_motion.h"

#include <opencv2/imgproc.hpp>

namespace platform {

PictureMotion::PictureMotion() : flow_(cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST)) {}

cv::Mat PictureMotion::sourcePositions(const cv::Mat& previous, const cv::Mat& current) {
  // Flow from current to previous: each current pixel gets its own source,
  // so warping back leaves no holes.
  cv::Mat flow;
  flow_->calc(current, previous, flow);
  for (int y = 0; y < flow.rows; ++y) {
    cv::Point2f* row = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < flow.cols; ++x) row[x] += cv::Point2f(static_cast<float>(x), static_cast<float>(y));
  }
  return flow;
}

cv::Mat followMotion(const cv::Mat& image, const cv::Mat& sourcePositions, double outside) {
  cv::Mat moved;
  cv::remap(image, moved, sourcePositions, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(outside));
  return moved;
}

}  // namespace platform
