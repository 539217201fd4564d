// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_fine.h"

#include <cmath>

#include "platform/imaging/orient.h"
#include "platform/vision/body_crop_model.h"

namespace platform {

namespace {

// A rectangle of map pixels in the pixels of a picture scale times as large.
cv::Rect scaledOut(const cv::Rect& rect, double scale, cv::Size limit) {
  return cv::Rect(cv::Point(static_cast<int>(std::floor(rect.x * scale)), static_cast<int>(std::floor(rect.y * scale))),
                  cv::Point(static_cast<int>(std::ceil(rect.br().x * scale)),
                            static_cast<int>(std::ceil(rect.br().y * scale)))) &
         cv::Rect(cv::Point(), limit);
}

// The answer's probability over area (upright frame pixels), with -1 where
// it does not hold.
cv::Mat answerOver(const BodyCropAnswer& answer, double scale, const cv::Rect& area) {
  // Map pixel centres scale up as frame pixel centres do: the square's
  // edges simply scale.
  const cv::Rect2d square((answer.square.x) * scale - area.x, answer.square.y * scale - area.y,
                          answer.square.width * scale, answer.square.height * scale);
  const cv::Rect whole(cv::Point(), area.size());
  cv::Mat probability(area.size(), CV_32F);
  placeCropProbability(answer.probability, square, whole, probability);
  if (!answer.holds.empty()) {
    cv::Mat holds, placedHolds(area.size(), CV_32F);
    answer.holds.convertTo(holds, CV_32F, 1.0 / 255);
    placeCropProbability(holds, square, whole, placedHolds);
    probability.setTo(-1.f, placedHolds < 0.5f);
  }
  return probability;
}

}  // namespace

void drawOwnedAnswersFinely(const BodyCropOwnership& ownership, const std::vector<BodyCropAnswer>& answers,
                            cv::Size mapSize, DisplayRotation rotation, ContrastCurve curve, cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  const cv::Size upright = uprightSize(mask.size(), rotation);
  const double scale = static_cast<double>(upright.width) / mapSize.width;
  std::vector<cv::Rect> drawn;  // upright frame pixels
  for (const BodyCropOwnership::Area& owned : ownership.areas) {
    const cv::Rect area = scaledOut(owned.pixels, scale, upright);
    if (area.empty()) continue;
    cv::Mat probability = answerOver(answers.at(owned.answer), scale, area);
    for (const cv::Rect& box : ownership.unanswered) {
      const cv::Rect inArea = scaledOut(box, scale, upright) & area;
      if (!inArea.empty()) probability(inArea - area.tl()).setTo(-1.f);
    }
    const cv::Mat holds = probability >= 0.f;
    cv::Mat levels(area.size(), CV_8UC1);
    cv::Mat clipped;
    cv::max(probability, 0.f, clipped);
    probabilityToMask(clipped, curve, levels);
    // Turned to how the mask is stored, and placed.
    const cv::Rect stored = rectToStored(area, upright, rotation);
    const cv::Mat storedLevels = turnToStored(levels, rotation), storedHolds = turnToStored(holds, rotation);
    cv::Mat target = mask(stored);
    // Where an earlier answer drew already: the larger.
    cv::Mat overlap(stored.size(), CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& earlier : drawn) {
      const cv::Rect shared = rectToStored(earlier & area, upright, rotation) & stored;
      if (!shared.empty()) overlap(shared - stored.tl()).setTo(255);
    }
    cv::Mat larger;
    cv::max(target, storedLevels, larger);
    larger.copyTo(storedLevels, overlap);
    storedLevels.copyTo(target, storedHolds);
    drawn.push_back(area);
  }
}

}  // namespace platform
