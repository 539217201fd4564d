// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_schedule.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "platform/vision/body_crop_motion.h"

namespace platform {

namespace {

// A carried answer is dropped once more than this share of its box no
// longer matches the run's picture moved along the flow: then the picture
// shows something else there than the network saw (a cut, an occlusion).
constexpr double kLostShare = 0.5;

double changedShare(const cv::Mat& changed, const cv::Rect2f& box, double motionToWork) {
  const cv::Rect area = inMotionPixels(box, motionToWork, changed.size());
  if (area.empty()) return 1;
  return static_cast<double>(cv::countNonZero(changed(area))) / area.area();
}

}  // namespace

std::vector<cv::Rect2f> BodyCropSchedule::evidenceFor(uint64_t frameNumber) const {
  // Up to the lag, the evidence remembered for the start (frame 0), if any.
  const uint64_t wanted = frameNumber > static_cast<uint64_t>(evidenceLag_) ? frameNumber - evidenceLag_ : 0;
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
    plan.changed = unexplainedByMotion(runGrey_, grey, plan.motionSinceRun);
    plan.barelyMoved = std::all_of(people.begin(), people.end(), [&](const cv::Rect2f& person) {
      return changedShare(plan.changed, person, plan.motionToWork) <= barelyMoved_;
    });
  }
  const bool motionKnown = !plan.motionSinceRun.empty();
  if (motionKnown && (plan.barelyMoved || framesSinceRun_ + 1 < minRunInterval_)) {
    ++framesSinceRun_;
  } else {
    plan = {};
    plan.runs = true;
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
  if (!plan.carries()) return {};
  std::vector<BodyCropAnswer> moved;
  for (const BodyCropAnswer& answer : lastAnswers_) {
    BodyCropAnswer carried = movedAlongMotion(answer, plan.motionSinceRun, plan.motionToWork, plan.changed);
    const double changed = changedShare(plan.changed, carried.box, plan.motionToWork);
    if (changed > kLostShare) continue;
    // A person the flow explains all but a small share of (the share that
    // lets the network rest) keeps the whole outline: what is left is the
    // blur of moving a sharp edge by a fraction of a pixel, which lies on
    // the outline itself, and the whole-frame map there would make it
    // alternate between the networks from frame to frame.
    if (changed <= barelyMoved_) carried.holds.release();
    moved.push_back(std::move(carried));
  }
  return moved;
}

}  // namespace platform
