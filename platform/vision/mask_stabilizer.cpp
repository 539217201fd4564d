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
// A mean grey difference over the whole frame above this is a cut: the past
// no longer applies anywhere.
constexpr double kCutLevel = 30.0;

}  // namespace

void MaskStabilizer::reset() {
  previousMaps_.clear();
  previousGrey_.release();
  previousGreyLevels_.release();
}

std::vector<cv::Mat> MaskStabilizer::stabilize(std::vector<cv::Mat> maps, const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  for (const cv::Mat& map : maps) CV_Assert(map.type() == CV_32FC1 && map.size() == grey.size());
  // Motion, matching and moving happen at the motion size; only the blend
  // is at the maps' own size. The maps are smooth at that scale (window
  // means of the edge model), so little is lost in between.
  const cv::Size small = motionSize(grey.size());
  cv::Mat smallGrey, smallGreyLevels;
  cv::resize(grey, smallGrey, small, 0, 0, cv::INTER_AREA);
  smallGrey.convertTo(smallGreyLevels, CV_32F);
  const bool continues = !previousGrey_.empty() && previousGrey_.size() == small &&
                         previousMaps_.size() == maps.size() && previousSize_ == grey.size();
  if (continues) {
    std::vector<cv::Mat> previous;
    for (const cv::Mat& map : previousMaps_) {
      previous.emplace_back();
      cv::resize(map, previous.back(), small, 0, 0, cv::INTER_AREA);
    }
    previous.push_back(previousGreyLevels_);
    MovedPictures moved = followMotion(previous, motion_.sourcePositions(previousGrey_, smallGrey));
    // What comes in at the frame's edge matches nothing: the current frame's.
    cv::Mat mismatch;
    cv::absdiff(moved.images.back(), smallGreyLevels, mismatch);
    mismatch.setTo(255.f, ~moved.inside);
    cv::min(mismatch, 255.f, mismatch);
    if (cv::mean(mismatch)[0] <= kCutLevel) {
      cv::blur(mismatch, mismatch, {3, 3});
      // carry = kMatchCarry where the pictures match, falling to 0 at kMotionMismatchLevel.
      cv::Mat smallCarry, carry;
      mismatch.convertTo(smallCarry, CV_32F, -kMatchCarry / kMotionMismatchLevel, kMatchCarry);
      cv::max(smallCarry, 0.f, smallCarry);
      cv::resize(smallCarry, carry, grey.size(), 0, 0, cv::INTER_LINEAR);
      for (size_t i = 0; i < maps.size(); ++i) {
        cv::Mat carried;
        cv::resize(moved.images[i], carried, grey.size(), 0, 0, cv::INTER_LINEAR);
        // A new matrix: the caller's map may share its memory with maps[i].
        cv::Mat blended = maps[i] + carry.mul(carried - maps[i]);
        maps[i] = blended;
      }
    }
  }
  previousMaps_.clear();
  for (const cv::Mat& map : maps) previousMaps_.push_back(map.clone());
  previousGrey_ = smallGrey;
  previousGreyLevels_ = smallGreyLevels;
  previousSize_ = grey.size();
  return maps;
}

}  // namespace platform
