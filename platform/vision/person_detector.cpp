// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/vision/grid_detection.h"
#include "platform/vision/vision_service.h"

namespace platform {

namespace {

constexpr size_t kBoxFields = 5;  // dx, dy, log w, log h, objectness
constexpr size_t kPersonClass = 0;
// The grey YOLOX was trained to see in the padding of a letterboxed image.
const cv::Scalar kPadding(114, 114, 114);
// Boxes of one person from neighbouring cells overlap far more than this;
// two people side by side rarely do.
constexpr float kSamePersonOverlap = 0.45f;

const NetFailure kLoadFailure{kVisionErrorDomain, kVisionModelNotLoaded,
                              "The person detection model could not be loaded."};
const NetFailure kDetectFailure{kVisionErrorDomain, kVisionRequestFailed, "Person detection failed."};

}  // namespace

std::vector<DetectedPerson> decodePersonGrid(const float* rows, size_t rowCount, size_t rowLength,
                                             cv::Size networkSize, double scale, float minimumScore) {
  std::vector<cv::Rect2d> boxes;
  std::vector<float> scores;
  size_t row = 0;
  for (int stride : kGridStrides) {
    const int columns = networkSize.width / stride;
    const int gridRows = networkSize.height / stride;
    for (int gy = 0; gy < gridRows; ++gy) {
      for (int gx = 0; gx < columns && row < rowCount; ++gx, ++row) {
        const float* cell = rows + row * rowLength;
        const float score = cell[4] * cell[kBoxFields + kPersonClass];
        if (score < minimumScore) continue;
        boxes.push_back(cellBox(gx, gy, stride, cell, scale));
        scores.push_back(score);
      }
    }
  }
  return bestBoxes(boxes, scores, minimumScore, kSamePersonOverlap);
}

PersonDetector::PersonDetector(const std::string& modelPath, int inputLongSide)
    : net_(modelPath, inputLongSide, kPadding, kLoadFailure) {}

std::vector<DetectedPerson> PersonDetector::detect(const cv::Mat& bgr, float minimumScore) {
  DetectorInput input;
  const cv::Mat output = net_.forward(bgr, {}, kDetectFailure, input)[0];
  if (output.dims != 3 || output.size[2] <= static_cast<int>(kBoxFields + kPersonClass)) {
    throw Error(kVisionErrorDomain, kVisionRequestFailed, "Person detection failed: unexpected output.");
  }
  return decodePersonGrid(output.ptr<float>(), static_cast<size_t>(output.size[1]), static_cast<size_t>(output.size[2]),
                          input.canvas.size(), input.scale, minimumScore);
}

}  // namespace platform
