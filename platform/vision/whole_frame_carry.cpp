// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/whole_frame_carry.h"

#include <vector>

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

// Past this share of the picture unexplained by its motion, the last map
// says nothing about this frame.
constexpr double kUnexplainedShare = 0.5;

cv::Mat motionGrey(const cv::Mat& small) {
  cv::Mat grey, shrunk;
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, shrunk, motionSize(small.size()), 0, 0, cv::INTER_AREA);
  return shrunk;
}

}  // namespace

void WholeFrameCarry::remember(uint64_t ticket, const cv::Mat& probability, const cv::Mat& small) {
  CV_Assert(probability.type() == CV_32FC1);
  ticket_ = ticket;
  probability_ = probability.clone();
  // Its grey picture is made only when a frame is carried to: most frames
  // a map is drawn for are never carried from.
  small_ = small;
}

void WholeFrameCarry::forget() {
  ticket_ = 0;
  probability_.release();
  small_.release();
}

cv::Mat WholeFrameCarry::carriedTo(uint64_t ticket, const cv::Mat& small, cv::Size workSize) {
  if (probability_.empty() || ticket != ticket_ + 1 || probability_.size() != workSize) return {};
  if (small.size() != small_.size()) return {};
  const cv::Mat previousGrey = motionGrey(small_), grey = motionGrey(small);
  const cv::Mat sourcesAtMotionSize = motion_.sourcePositions(previousGrey, grey);
  // Not across a cut, nor where most of the picture moved otherwise than
  // the flow says: the network looks afresh.
  if (cv::countNonZero(unexplainedByMotion(previousGrey, grey, sourcesAtMotionSize)) >
      kUnexplainedShare * grey.total()) {
    return {};
  }
  // The flow is smooth at motion size; at work size each position scales
  // with the pixel centres: x_work = (x_motion + 0.5) * scale - 0.5.
  cv::Mat sources;
  cv::resize(sourcesAtMotionSize, sources, workSize, 0, 0, cv::INTER_LINEAR);
  const double scaleX = static_cast<double>(workSize.width) / grey.cols;
  const double scaleY = static_cast<double>(workSize.height) / grey.rows;
  std::vector<cv::Mat> xy;
  cv::split(sources, xy);
  xy[0].convertTo(xy[0], CV_32F, scaleX, 0.5 * scaleX - 0.5);
  xy[1].convertTo(xy[1], CV_32F, scaleY, 0.5 * scaleY - 0.5);
  cv::Mat carried;
  // Past the frame's edge the edge stands in: what came into view is
  // unknown, and its nearest known neighbour is the best guess.
  cv::remap(probability_, carried, xy[0], xy[1], cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return carried;
}

}  // namespace platform
