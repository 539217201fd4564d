// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_model.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/imaging/area_shrink.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/network_input.h"
#include "platform/imaging/orient.h"
#include "platform/layers/fusing_convolution_layer.h"
#include "platform/vision/vision_net.h"
#include "platform/vision/vision_service.h"

namespace platform {

namespace {

const NetFailure kLoadFailure{kVisionErrorDomain, kVisionModelNotLoaded,
                              "The person segmentation model could not be loaded."};
const NetFailure kSegmentFailure{kVisionErrorDomain, kVisionRequestFailed, "Person segmentation failed."};

// Moves [start, start + side) inside [0, limit) where it fits; a side
// longer than limit is centred on it instead.
int shiftedInside(int start, int side, int limit) {
  if (side >= limit) return (limit - side) / 2;
  return std::clamp(start, 0, limit - side);
}

}  // namespace

BodyCropModel::BodyCropModel(const std::string& path) : net_(loadVisionNet(path, kLoadFailure)) {
  // Its probability is drawn at the frame's own resolution, where bfloat16
  // products in its deepest layers moved the paraglider's outline by 3
  // levels at the 99.9th percentile (83 at most) from the float one; those
  // layers are 16 and 8 pixels wide, and cost little in float.
  setConvolutionPrecision(net_, ConvolutionPrecision::Float);
}

cv::Mat BodyCropModel::probability(const cv::Mat& crop) {
  CV_Assert(crop.type() == CV_8UC3 && crop.rows == kSide && crop.cols == kSide);
  // RGB in [0, 1], as the network was trained.
  cv::Mat blob = networkInput(crop, crop.size(), 1.f / 255.f, 0.f, true);
  cv::Mat output = forwardNet(net_, blob, {}, kSegmentFailure)[0];
  return cv::Mat(kSide, kSide, CV_32F, output.ptr<float>()).clone();
}

cv::Rect bodyCropSquare(const cv::Rect2f& box, float growth, cv::Size picture) {
  const int side = std::max(1, static_cast<int>(std::lround(std::max(box.width, box.height) * (1 + growth))));
  const int x = static_cast<int>(std::lround(box.x + box.width / 2 - side / 2.0));
  const int y = static_cast<int>(std::lround(box.y + box.height / 2 - side / 2.0));
  return {shiftedInside(x, side, picture.width), shiftedInside(y, side, picture.height), side, side};
}

cv::Mat bodyCropPixels(const cv::Mat& stored, const cv::Rect& uprightSquare, DisplayRotation rotation) {
  CV_Assert((stored.type() == CV_8UC3 || stored.type() == CV_8UC4) && !stored.empty());
  // Cut where the square lies in the stored picture, and the crop turned
  // upright afterwards: the square turns with the picture.
  const cv::Rect square = rectToStored(uprightSquare, uprightSize(stored.size(), rotation), rotation);
  const cv::Rect inside = square & cv::Rect(cv::Point(), stored.size());
  cv::Mat squarePixels;
  if (inside.empty()) {
    squarePixels = cv::Mat(square.size(), stored.type(), cv::Scalar::all(0));
  } else {
    cv::copyMakeBorder(stored(inside), squarePixels, inside.y - square.y, square.br().y - inside.br().y,
                       inside.x - square.x, square.br().x - inside.br().x, cv::BORDER_REPLICATE);
  }
  cv::Mat crop;
  // Bilinear sampling reads every pixel while the square shrinks by at most
  // two, and costs a fraction of averaging areas at fractional scales.
  if (square.width > 2 * BodyCropModel::kSide) {
    shrinkByArea(squarePixels, crop, {BodyCropModel::kSide, BodyCropModel::kSide});
  } else {
    cv::resize(squarePixels, crop, {BodyCropModel::kSide, BodyCropModel::kSide}, 0, 0, cv::INTER_LINEAR);
  }
  if (crop.channels() == 4) cv::cvtColor(crop, crop, cv::COLOR_BGRA2BGR);
  return turnUpright(crop, rotation);
}

void placeCropProbability(const cv::Mat& cropProbability, const cv::Rect2d& square, const cv::Rect& region,
                          cv::Mat& target) {
  CV_Assert((cropProbability.type() == CV_32F || cropProbability.type() == CV_8U) &&
            target.type() == cropProbability.type());
  const cv::Rect inTarget = region & cv::Rect(cv::Point(), target.size());
  if (inTarget.empty()) return;
  // Bilinear sampling alone skips crop pixels when the crop shrinks by more
  // than two: average them first.
  cv::Mat source = cropProbability;
  const int shrunkSide = static_cast<int>(std::ceil(square.width));
  if (shrunkSide * 2 < cropProbability.cols) {
    cv::resize(cropProbability, source, {shrunkSide, shrunkSide}, 0, 0, cv::INTER_AREA);
  }
  const double scale = square.width / source.cols;
  // source pixel u -> target x = square.x + (u + 0.5) * scale - 0.5, less the region's offset.
  const cv::Mat sourceToRegion = (cv::Mat_<double>(2, 3) << scale, 0, square.x + 0.5 * scale - 0.5 - inTarget.x,  //
                                  0, scale, square.y + 0.5 * scale - 0.5 - inTarget.y);
  cv::Mat into = target(inTarget);
  cv::warpAffine(source, into, sourceToRegion, inTarget.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

}  // namespace platform
