// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_motion.h"

#include <opencv2/imgproc.hpp>

namespace platform {

cv::Rect inMotionPixels(const cv::Rect2f& box, double motionToWork, cv::Size motion) {
  const float toMotion = static_cast<float>(1 / motionToWork);
  return cv::Rect(cv::Point(cvFloor(box.x * toMotion), cvFloor(box.y * toMotion)),
                  cv::Point(cvCeil(box.br().x * toMotion), cvCeil(box.br().y * toMotion))) &
         cv::Rect(cv::Point(), motion);
}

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

BodyCropAnswer movedAlongMotion(const BodyCropAnswer& answer, const cv::Mat& sourcePositions, double motionToWork,
                                const cv::Mat& changed) {
  CV_Assert(sourcePositions.type() == CV_32FC2 && answer.probability.type() == CV_32F);
  const cv::Point2f shift = meanMotionIn(answer.box, sourcePositions, motionToWork);
  BodyCropAnswer moved{answer.box + shift, answer.square + cv::Point2d(shift), {}, {}};
  const int side = answer.probability.cols;
  const double cell = answer.square.width / side;  // map pixels per crop pixel
  const double m = motionToWork;
  // Crop pixel u of the moved square lies at map x = moved.x + (u + 0.5) * cell - 0.5,
  // which is motion pixel (x + 0.5) / m - 0.5: the flow is sampled there.
  const cv::Mat cropToMotion = (cv::Mat_<double>(2, 3) << cell / m, 0, (moved.square.x + 0.5 * cell) / m - 0.5,  //
                                0, cell / m, (moved.square.y + 0.5 * cell) / m - 0.5);
  cv::Mat source;
  cv::warpAffine(sourcePositions, source, cropToMotion, answer.probability.size(),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  if (!changed.empty()) {
    cv::Mat changedHere;
    cv::warpAffine(changed, changedHere, cropToMotion, answer.probability.size(),
                   cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(255));
    moved.holds = changedHere == 0;
  }
  // Where each came from, motion pixel s, in the earlier crop's pixels:
  // map x = (s + 0.5) * m - 0.5, crop u = (x - square.x + 0.5) / cell - 0.5.
  source.convertTo(source, CV_32FC2, m / cell);
  source += cv::Scalar((0.5 * m - answer.square.x) / cell - 0.5, (0.5 * m - answer.square.y) / cell - 0.5);
  // A crop pixel whose source lies past the earlier crop takes its edge:
  // the crop's rim is the person's surroundings.
  cv::remap(answer.probability, moved.probability, source, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return moved;
}

}  // namespace platform
