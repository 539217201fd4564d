// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/mask_stabilizer.h"

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

// How much of the past a pixel whose picture matches keeps: the noise of a
// network's output on a still frame shrinks to about a third
// (sqrt((1 - k) / (1 + k))), and a real change still takes over at once
// because the picture changes with it.
constexpr float kMatchCarry = 0.8f;
// A local grey difference (after a 3x3 mean, in levels of 255) between the
// moved last picture and the current one from which they no longer match
// there: above compression noise and the blur of moving a picture by a
// fraction of a pixel.
constexpr float kMismatchLevel = 12.f;
// A mean grey difference over the whole frame above this is a cut: the past
// no longer applies anywhere.
constexpr double kCutLevel = 30.0;
// Grey given to positions the last picture does not cover: it matches no
// picture, so what comes in at the frame's edge is the current frame's.
constexpr double kOutsideGrey = -1000.0;

}  // namespace

void MaskStabilizer::reset() {
  previousMaps_.clear();
  previousGrey_.release();
}

cv::Mat MaskStabilizer::carryFrom(const cv::Mat& sourcePositions, const cv::Mat& grey) const {
  cv::Mat previousGrey, currentGrey, mismatch;
  previousGrey_.convertTo(previousGrey, CV_32F);
  grey.convertTo(currentGrey, CV_32F);
  cv::absdiff(followMotion(previousGrey, sourcePositions, kOutsideGrey), currentGrey, mismatch);
  cv::min(mismatch, 255.f, mismatch);
  if (cv::mean(mismatch)[0] > kCutLevel) return {};
  cv::blur(mismatch, mismatch, {3, 3});
  // carry = kMatchCarry where the pictures match, falling to 0 at kMismatchLevel.
  cv::Mat carry;
  mismatch.convertTo(carry, CV_32F, -kMatchCarry / kMismatchLevel, kMatchCarry);
  cv::max(carry, 0.f, carry);
  return carry;
}

std::vector<cv::Mat> MaskStabilizer::stabilize(std::vector<cv::Mat> maps, const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  for (const cv::Mat& map : maps) CV_Assert(map.type() == CV_32FC1 && map.size() == grey.size());
  const bool continues = !previousGrey_.empty() && previousGrey_.size() == grey.size() &&
                         previousMaps_.size() == maps.size();
  if (continues) {
    const cv::Mat source = motion_.sourcePositions(previousGrey_, grey);
    const cv::Mat carry = carryFrom(source, grey);
    if (!carry.empty()) {
      for (size_t i = 0; i < maps.size(); ++i) {
        const cv::Mat carried = followMotion(previousMaps_[i], source, 0.0);
        // A new matrix: the caller's map may share its memory with maps[i].
        cv::Mat blended = maps[i] + carry.mul(carried - maps[i]);
        maps[i] = blended;
      }
    }
  }
  previousMaps_.clear();
  for (const cv::Mat& map : maps) previousMaps_.push_back(map.clone());
  previousGrey_ = grey.clone();
  return maps;
}

}  // namespace platform
