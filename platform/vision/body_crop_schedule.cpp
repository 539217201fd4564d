// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_schedule.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace platform {

namespace {

// A local grey difference (after a 3x3 mean, in levels of 255) between the
// moved picture of the last run and the current one from which they no
// longer match there: above compression noise and the blur of moving a
// picture by a fraction of a pixel (as the mask stabiliser judges it).
constexpr float kMismatchLevel = 12.f;

// A box (work pixels) in the pixels of a map at the motion size.
cv::Rect inMotionPixels(const cv::Rect2f& box, double motionToWork, cv::Size motion) {
  const float toMotion = static_cast<float>(1 / motionToWork);
  return cv::Rect(cv::Point(cvFloor(box.x * toMotion), cvFloor(box.y * toMotion)),
                  cv::Point(cvCeil(box.br().x * toMotion), cvCeil(box.br().y * toMotion))) &
         cv::Rect(cv::Point(), motion);
}

// The mean motion of what a box holds between the positions' earlier
// picture and theirs, in work pixels.
cv::Point2f meanMotionIn(const cv::Rect2f& box, const cv::Mat& sourcePositions, double motionToWork) {
  const cv::Rect inMotion = inMotionPixels(box, motionToWork, sourcePositions.size());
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

BodyCropSchedule::Plan BodyCropSchedule::plan(const std::vector<cv::Rect2f>& people, const cv::Mat& small,
                                               cv::Size workSize) {
  Plan plan;
  if (people.empty()) {
    runGrey_.release();  // the next frame it serves starts with a run
    return plan;
  }
  cv::Mat grey, smallGrey;
  cv::cvtColor(small, smallGrey, cv::COLOR_BGR2GRAY);
  cv::resize(smallGrey, grey, motionSize(workSize), 0, 0, cv::INTER_AREA);
  if (!runGrey_.empty() && runGrey_.size() == grey.size() && framesSinceRun_ + 1 < maxRunInterval_) {
    plan.motionSinceRun = motion_.sourcePositions(runGrey_, grey);
    plan.motionToWork = static_cast<double>(workSize.width) / grey.cols;
    // Where the last run's picture, moved as the flow says, no longer
    // matches this one: something moved otherwise (or the flow lost it).
    cv::Mat runLevels, levels, mismatch;
    runGrey_.convertTo(runLevels, CV_32F);
    grey.convertTo(levels, CV_32F);
    const MovedPictures moved = followMotion({runLevels}, plan.motionSinceRun);
    cv::absdiff(moved.images[0], levels, mismatch);
    mismatch.setTo(255.f, ~moved.inside);
    cv::blur(mismatch, mismatch, {3, 3});
    const cv::Mat changed = mismatch > kMismatchLevel;
    plan.reuses = std::all_of(people.begin(), people.end(), [&](const cv::Rect2f& person) {
      const cv::Rect area = inMotionPixels(person, plan.motionToWork, changed.size());
      return !area.empty() && cv::countNonZero(changed(area)) <= barelyMoved_ * area.area();
    });
  }
  if (plan.reuses) {
    ++framesSinceRun_;
  } else if (!runGrey_.empty() && runGrey_.size() == grey.size() && framesSinceRun_ + 1 < minRunInterval_) {
    // Too soon for another run: this frame keeps the whole-frame map, which
    // the mask stabiliser blends with the last frame's outline moved along
    // the flow wherever the picture still matches.
    ++framesSinceRun_;
    plan.motionSinceRun.release();
  } else {
    plan.runs = true;
    plan.motionSinceRun.release();
    runGrey_ = grey;
    framesSinceRun_ = 0;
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
