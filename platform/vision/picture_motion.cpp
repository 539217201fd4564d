// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/picture_motion.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

constexpr int kFlowLongSide = 160;
// Below this on either side the flow has too little picture to measure
// (OpenCV's DIS refuses pictures under 12 pixels): no motion is assumed.
constexpr int kFlowShortestSide = 16;

}  // namespace

cv::Size motionSize(cv::Size picture) {
  const double scale = std::min(1.0, static_cast<double>(kFlowLongSide) / std::max(picture.width, picture.height));
  return {std::max(1, static_cast<int>(std::lround(picture.width * scale))),
          std::max(1, static_cast<int>(std::lround(picture.height * scale)))};
}

cv::Mat PictureMotion::sourcePositions(const cv::Mat& previous, const cv::Mat& current) {
  cv::Mat flow;
  if (std::min(current.cols, current.rows) >= kFlowShortestSide) {
    if (!flow_ || current.size() != flowSize_) {
      flow_ = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
      flowSize_ = current.size();
    }
    // Flow from current to previous: each current pixel gets its own source,
    // so moving the past forward leaves no holes.
    flow_->calc(current, previous, flow);
  } else {
    flow = cv::Mat::zeros(current.size(), CV_32FC2);
  }
  for (int y = 0; y < flow.rows; ++y) {
    cv::Point2f* row = flow.ptr<cv::Point2f>(y);
    for (int x = 0; x < flow.cols; ++x) row[x] += cv::Point2f(static_cast<float>(x), static_cast<float>(y));
  }
  return flow;
}

MovedPictures followMotion(const std::vector<cv::Mat>& images, const cv::Mat& sourcePositions) {
  const cv::Size size = sourcePositions.size();
  MovedPictures moved;
  moved.inside.create(size, CV_8UC1);
  for (const cv::Mat& image : images) {
    CV_Assert(image.type() == CV_32FC1 && image.size() == size && image.isContinuous());
    moved.images.emplace_back(size, CV_32FC1);
  }
  // Each pixel's source once: the offset of the pixel above and left of it
  // and the weights of the ones to its right and below (the last row and
  // column stand in for those past them, which weigh nothing).
  const size_t pixels = static_cast<size_t>(size.area());
  std::vector<int> topLeft(pixels), right(pixels), down(pixels);
  std::vector<float> towardsRight(pixels), towardsDown(pixels);
  const float lastX = static_cast<float>(size.width - 1), lastY = static_cast<float>(size.height - 1);
  for (int y = 0; y < size.height; ++y) {
    const cv::Point2f* source = sourcePositions.ptr<cv::Point2f>(y);
    uint8_t* inside = moved.inside.ptr<uint8_t>(y);
    for (int x = 0; x < size.width; ++x) {
      const size_t i = static_cast<size_t>(y) * size.width + x;
      const cv::Point2f at = source[x];
      const bool within = at.x >= 0 && at.y >= 0 && at.x <= lastX && at.y <= lastY;
      inside[x] = within ? 255 : 0;
      const float sx = within ? at.x : 0.f, sy = within ? at.y : 0.f;
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      topLeft[i] = y0 * size.width + x0;
      right[i] = x0 < size.width - 1 ? 1 : 0;
      down[i] = y0 < size.height - 1 ? size.width : 0;
      towardsRight[i] = sx - static_cast<float>(x0);
      towardsDown[i] = sy - static_cast<float>(y0);
    }
  }
  for (size_t image = 0; image < images.size(); ++image) {
    const float* from = images[image].ptr<float>();
    float* to = moved.images[image].ptr<float>();
    for (size_t i = 0; i < pixels; ++i) {
      const float* p = from + topLeft[i];
      const float upper = p[0] + towardsRight[i] * (p[right[i]] - p[0]);
      const float lower = p[down[i]] + towardsRight[i] * (p[down[i] + right[i]] - p[down[i]]);
      to[i] = upper + towardsDown[i] * (lower - upper);
    }
    moved.images[image].setTo(0.f, ~moved.inside);
  }
  return moved;
}

cv::Mat unexplainedByMotion(const cv::Mat& previousGrey, const cv::Mat& currentGrey, const cv::Mat& sourcePositions) {
  CV_Assert(previousGrey.type() == CV_8UC1 && currentGrey.type() == CV_8UC1 &&
            previousGrey.size() == currentGrey.size() && sourcePositions.size() == currentGrey.size());
  cv::Mat previousLevels, levels, mismatch;
  previousGrey.convertTo(previousLevels, CV_32F);
  currentGrey.convertTo(levels, CV_32F);
  const MovedPictures moved = followMotion({previousLevels}, sourcePositions);
  cv::absdiff(moved.images[0], levels, mismatch);
  mismatch.setTo(255.f, ~moved.inside);
  cv::blur(mismatch, mismatch, {3, 3});
  return mismatch > kMotionMismatchLevel;
}

}  // namespace platform
