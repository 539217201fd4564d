// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_schedule.h"

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

// The mean motion over a box (work pixels) of the positions map: how far
// what the box holds moved since the positions' earlier picture.
cv::Point2f meanMotionIn(const cv::Rect2f& box, const cv::Mat& sourcePositions, double motionToWork) {
  const float toMotion = static_cast<float>(1 / motionToWork);
  const cv::Rect inMotion =
      cv::Rect(cv::Point(cvFloor(box.x * toMotion), cvFloor(box.y * toMotion)),
               cv::Point(cvCeil(box.br().x * toMotion), cvCeil(box.br().y * toMotion))) &
      cv::Rect(cv::Point(), sourcePositions.size());
  if (inMotion.empty()) return {};
  cv::Point2d sum;
  for (int y = inMotion.y; y < inMotion.br().y; ++y) {
    const auto* source = sourcePositions.ptr<cv::Point2f>(y);
    for (int x = inMotion.x; x < inMotion.br().x; ++x) sum += cv::Point2d(x - source[x].x, y - source[x].y);
  }
  const double scale = motionToWork / inMotion.area();
  return {static_cast<float>(sum.x * scale), static_cast<float>(sum.y * scale)};
}

}  // namespace

std::vector<cv::Rect2f> BodyCropSchedule::evidenceFor(uint64_t frameNumber) const {
  if (frameNumber <= static_cast<uint64_t>(evidenceLag_)) return {};
  const uint64_t wanted = frameNumber - static_cast<uint64_t>(evidenceLag_);
  for (const auto& [number, boxes] : evidence_) {
    if (number == wanted) return boxes;
  }
  return {};
}

BodyCropSchedule::Plan BodyCropSchedule::plan(bool eligible, const cv::Mat& small, cv::Size workSize) {
  Plan plan;
  if (!eligible) {
    runGrey_.release();  // the next frame it serves starts with a run
    return plan;
  }
  cv::Mat grey, smallGrey;
  cv::cvtColor(small, smallGrey, cv::COLOR_BGR2GRAY);
  cv::resize(smallGrey, grey, motionSize(workSize), 0, 0, cv::INTER_AREA);
  if (runGrey_.empty() || runGrey_.size() != grey.size() || ++framesSinceRun_ >= interval_) {
    plan.runs = true;
    runGrey_ = grey;
    framesSinceRun_ = 0;
  } else {
    plan.reuses = true;
    plan.motionSinceRun = motion_.sourcePositions(runGrey_, grey);
    plan.motionToWork = static_cast<double>(workSize.width) / grey.cols;
  }
  return plan;
}

void BodyCropSchedule::rememberEvidence(uint64_t frameNumber, std::vector<cv::Rect2f> personBoxes) {
  evidence_.emplace_back(frameNumber, std::move(personBoxes));
  while (evidence_.size() > static_cast<size_t>(evidenceLag_) + 1) evidence_.pop_front();
}

std::vector<BodyCropAnswer> BodyCropSchedule::answersFor(const Plan& plan, std::vector<BodyCropAnswer> ran) {
  if (plan.runs) {
    lastAnswers_ = ran;
    return ran;
  }
  if (!plan.reuses) return {};
  std::vector<BodyCropAnswer> moved = lastAnswers_;
  for (BodyCropAnswer& answer : moved) {
    const cv::Point2f shift = meanMotionIn(answer.box, plan.motionSinceRun, plan.motionToWork);
    answer.box += shift;
    answer.square += cv::Point2d(shift);
  }
  return moved;
}

}  // namespace platform
