// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/face_detector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/vision/grid_detection.h"
#include "platform/vision/vision_service.h"

namespace platform {

namespace {
// Faces overlapping more than this are one face seen by neighbouring cells
// and strides; two real faces rarely overlap that much.
constexpr float kSameFaceOverlap = 0.3f;
const NetFailure kLoadFailure{kVisionErrorDomain, kVisionModelNotLoaded,
                              "The face detection model could not be loaded."};
const NetFailure kDetectFailure{kVisionErrorDomain, kVisionRequestFailed, "Face detection failed."};
}  // namespace

FaceDetector::FaceDetector(const std::string& modelPath, int inputLongSide)
    : net_(modelPath, inputLongSide, cv::Scalar::all(0), kLoadFailure) {
  // The names go cls, obj, bbox for each stride, finest first. detect reads outputs[level * 3 + k]
  // in that order, so the two must stay in step.
  for (int stride : kGridStrides) {
    for (const char* head : {"cls_", "obj_", "bbox_"}) outputNames_.push_back(head + std::to_string(stride));
  }
}

std::vector<DetectedFace> FaceDetector::detect(const cv::Mat& bgr, float minimumScore) {
  DetectorInput input;
  // input receives the letterbox, whose canvas and scale map the cells back to image pixels.
  const std::vector<cv::Mat> outputs = net_.forward(bgr, outputNames_, kDetectFailure, input);

  std::vector<cv::Rect2d> boxes;
  std::vector<float> scores;
  for (size_t level = 0; level < std::size(kGridStrides); ++level) {
    const int stride = kGridStrides[level];
    // Canvas sides are multiples of 32, so they divide exactly by every stride: a 320 by 192
    // canvas gives 40 by 24 cells at stride 8.
    const int columns = input.canvas.cols / stride;
    const int rows = input.canvas.rows / stride;
    const float* cls = outputs[level * 3].ptr<float>();
    const float* obj = outputs[level * 3 + 1].ptr<float>();
    const float* box = outputs[level * 3 + 2].ptr<float>();
    for (int cell = 0; cell < rows * columns; ++cell) {
      // The score is the geometric mean of the clamped class and objectness values. For example,
      // 0.81 and 0.49 give sqrt(0.3969) = 0.63.
      float score = std::sqrt(std::clamp(cls[cell], 0.f, 1.f) * std::clamp(obj[cell], 0.f, 1.f));
      if (score < minimumScore) continue;
      // Each cell holds four box values in row-major cell order, so cell % columns is the column
      // and cell / columns the row.
      boxes.push_back(cellBox(cell % columns, cell / columns, stride, box + 4 * cell, input.scale));
      scores.push_back(score);
    }
  }
  return bestBoxes(boxes, scores, minimumScore, kSameFaceOverlap);
}

}  // namespace platform
