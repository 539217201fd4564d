// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_ownership.h"

#include <opencv2/imgproc.hpp>

#include "platform/vision/body_crop_model.h"

namespace platform {

namespace {

// A person fills about half of their box; the whole-frame network holds a
// person in a box when at least this share of it is person to it (the
// share below which a box counts as missed, person_segmentation.cpp).
constexpr double kPersonInBoxShare = 0.1;
// Boxes come from the detector's last run, a few frames back: a moving
// person has left their box by part of its size since. The owned area is
// the box grown by this fraction of its size (within the crop, which is
// larger still).
constexpr float kOwnedBoxGrowth = 0.2f;

cv::Rect pixelsOf(const cv::Rect2f& box, cv::Size map) {
  const cv::Rect rounded(cv::Point(cvFloor(box.x), cvFloor(box.y)), cv::Point(cvCeil(box.br().x), cvCeil(box.br().y)));
  return rounded & cv::Rect(cv::Point(), map);
}

cv::Rect2f grownBy(const cv::Rect2f& box, float fraction) {
  const float dx = box.width * fraction / 2, dy = box.height * fraction / 2;
  return {box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy};
}

bool holdsPerson(const cv::Mat& wholeFrame, const cv::Rect& box) {
  if (box.empty()) return false;
  cv::Mat person;
  cv::compare(wholeFrame(box), 0.5, person, cv::CMP_GE);
  return cv::countNonZero(person) >= kPersonInBoxShare * box.area();
}

}  // namespace

BodyCropOwnership withBodyCrops(const cv::Mat& wholeFrame, const std::vector<BodyCropAnswer>& answers,
                                const std::vector<cv::Rect2f>& unanswered) {
  CV_Assert(wholeFrame.type() == CV_32F);
  BodyCropOwnership ownership{wholeFrame, {}, {}};
  cv::Mat owned(wholeFrame.size(), CV_8U, cv::Scalar(0));
  cv::Mat crops(wholeFrame.size(), CV_32F, cv::Scalar(0));
  cv::Mat placed(wholeFrame.size(), CV_32F);
  cv::Mat placedHolds(wholeFrame.size(), CV_32F);
  for (size_t i = 0; i < answers.size(); ++i) {
    const BodyCropAnswer& answer = answers[i];
    if (!holdsPerson(wholeFrame, pixelsOf(answer.box, wholeFrame.size()))) continue;
    const cv::Rect2d& square = answer.square;
    const cv::Rect area =
        pixelsOf(grownBy(answer.box, kOwnedBoxGrowth), wholeFrame.size()) &
        pixelsOf(cv::Rect2f(static_cast<float>(square.x), static_cast<float>(square.y),
                            static_cast<float>(square.width), static_cast<float>(square.height)),
                 wholeFrame.size());
    if (area.empty()) continue;
    ownership.areas.push_back({i, area});
    cv::Mat into = placed(area);
    placeCropProbability(answer.probability, square, area, placed);
    cv::Mat target = crops(area);
    if (answer.holds.empty()) {
      cv::max(target, into, target);
      owned(area).setTo(255);
      continue;
    }
    cv::Mat holds;
    answer.holds.convertTo(holds, CV_32F, 1.0 / 255);
    placeCropProbability(holds, square, area, placedHolds);
    const cv::Mat holdsHere = placedHolds(area) >= 0.5f;
    into.setTo(0.f, ~holdsHere);
    cv::max(target, into, target);
    owned(area).setTo(255, holdsHere);
  }
  if (ownership.areas.empty()) return ownership;
  cv::Mat result = wholeFrame.clone();
  crops.copyTo(result, owned);
  for (const cv::Rect2f& box : unanswered) {
    const cv::Rect area = pixelsOf(box, wholeFrame.size());
    if (area.empty()) continue;
    cv::Mat target = result(area);
    cv::max(target, wholeFrame(area), target);
    ownership.unanswered.push_back(area);
  }
  ownership.probability = result;
  return ownership;
}

}  // namespace platform
