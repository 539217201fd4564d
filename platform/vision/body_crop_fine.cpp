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

// The answer's mask levels over area (upright frame pixels), and where it
// holds there (CV_8U, 255). In 8 bits: the frame's pixels are several
// times the crop's, and the curve, linear between its ends, comes out the
// same before the resampling as after it but where it clips.
struct Drawn {
  cv::Mat levels;
  cv::Mat holds;
};
Drawn answerOver(const BodyCropAnswer& answer, double scale, const cv::Rect& area, ContrastCurve curve) {
  // Map pixel centres scale up as frame pixel centres do: the square's
  // edges simply scale.
  const cv::Rect2d square(answer.square.x * scale - area.x, answer.square.y * scale - area.y,
                          answer.square.width * scale, answer.square.height * scale);
  const cv::Rect whole(cv::Point(), area.size());
  cv::Mat cropLevels(answer.probability.size(), CV_8UC1);
  probabilityToMask(answer.probability, curve, cropLevels);
  Drawn drawn{cv::Mat(area.size(), CV_8UC1), cv::Mat(area.size(), CV_8UC1, cv::Scalar(255))};
  placeCropProbability(cropLevels, square, whole, drawn.levels);
  if (!answer.holds.empty()) {
    placeCropProbability(answer.holds, square, whole, drawn.holds);
    cv::compare(drawn.holds, 128, drawn.holds, cv::CMP_GE);
  }
  return drawn;
}

}  // namespace

void drawOwnedAnswersFinely(const BodyCropOwnership& ownership, const std::vector<BodyCropAnswer>& answers,
                            cv::Size mapSize, DisplayRotation rotation, ContrastCurve curve, cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  const cv::Size upright = uprightSize(mask.size(), rotation);
  const double scale = static_cast<double>(upright.width) / mapSize.width;
  std::vector<cv::Rect> placed;  // upright frame pixels
  for (const BodyCropOwnership::Area& owned : ownership.areas) {
    const cv::Rect area = scaledOut(owned.pixels, scale, upright);
    if (area.empty()) continue;
    Drawn drawn = answerOver(answers.at(owned.answer), scale, area, curve);
    for (const cv::Rect& box : ownership.unanswered) {
      const cv::Rect inArea = scaledOut(box, scale, upright) & area;
      if (!inArea.empty()) drawn.holds(inArea - area.tl()).setTo(0);
    }
    // Turned to how the mask is stored, and placed.
    const cv::Rect stored = rectToStored(area, upright, rotation);
    const cv::Mat storedLevels = turnToStored(drawn.levels, rotation);
    const cv::Mat storedHolds = turnToStored(drawn.holds, rotation);
    // Where an earlier answer drew already: the larger.
    for (const cv::Rect& earlier : placed) {
      const cv::Rect shared = rectToStored(earlier & area, upright, rotation) & stored;
      if (shared.empty()) continue;
      cv::Mat here = storedLevels(shared - stored.tl());
      cv::max(here, mask(shared), here);
    }
    cv::Mat target = mask(stored);
    storedLevels.copyTo(target, storedHolds);
    placed.push_back(area);
  }
}

}  // namespace platform
