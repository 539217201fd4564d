// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_detector.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/grid_detection.h"
#include "platform/vision/vision_service.h"

namespace platform {

namespace {

constexpr size_t kBoxFields = 5;  // dx, dy, log w, log h, objectness
// The person probability sits in column kBoxFields + 0, the first column after the box fields.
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

namespace {

// Every cell's box and scores, in image pixels.
struct GridCell {
  cv::Rect2d box;
  float person = 0;
  float other = 0;
  int otherClass = -1;
};

// Reads rows in the order of kGridStrides; each stride covers (width / stride) x (height / stride)
// rows, row-major. For a 320x192 canvas at stride 8, that is 40 x 24 = 960 rows.
template <typename Visit>
void forEachCell(const float* rows, size_t rowCount, size_t rowLength, cv::Size networkSize, Visit visit) {
  size_t row = 0;
  for (int stride : kGridStrides) {
    const int columns = networkSize.width / stride;
    const int gridRows = networkSize.height / stride;
    for (int gy = 0; gy < gridRows; ++gy) {
      // row < rowCount stops the walk if the output holds fewer rows than the grid; any rows
      // beyond the grid are never read.
      for (int gx = 0; gx < columns && row < rowCount; ++gx, ++row) {
        const float* cell = rows + row * rowLength;
        const float objectness = cell[4];
        visit(gx, gy, stride, cell, objectness);
      }
    }
  }
}

// The class with the best probability but the person's, over the classes
// the row holds, and that probability.
std::pair<int, float> bestOtherClass(const float* cell, size_t rowLength) {
  // With -1 and 0 as the start, a row whose other probabilities are all zero returns class -1. The
  // strict > keeps the lowest class index on a tie.
  std::pair<int, float> best{-1, 0.f};
  for (size_t c = kBoxFields + kPersonClass + 1; c < rowLength; ++c) {
    // The returned class is the column minus kBoxFields, so COCO indices keep person at 0.
    if (cell[c] > best.second) best = {static_cast<int>(c - kBoxFields), cell[c]};
  }
  return best;
}

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double shared = (a & b).area();
  // Intersection over union, for example two 10x10 boxes 5 pixels apart share 50 of 150, giving
  // 0.33, under kSamePersonOverlap. Disjoint boxes return 0 without dividing.
  return shared <= 0 ? 0.0 : shared / (a.area() + b.area() - shared);
}

}  // namespace

std::vector<DetectedPerson> decodePersonGrid(const float* rows, size_t rowCount, size_t rowLength,
                                             cv::Size networkSize, double scale, float minimumScore) {
  std::vector<cv::Rect2d> boxes;
  std::vector<float> scores;
  forEachCell(rows, rowCount, rowLength, networkSize,
              [&](int gx, int gy, int stride, const float* cell, float objectness) {
                // For example, objectness 0.8 x person probability 0.5 gives 0.4, which passes a
                // minimumScore of 0.3.
                const float score = objectness * cell[kBoxFields + kPersonClass];
                if (score < minimumScore) return;
                boxes.push_back(cellBox(gx, gy, stride, cell, scale));
                scores.push_back(score);
              });
  return bestBoxes(boxes, scores, minimumScore, kSamePersonOverlap);
}

std::vector<DetectedObject> decodeObjectGrid(const float* rows, size_t rowCount, size_t rowLength, cv::Size networkSize,
                                             double scale, float minimumScore) {
  std::vector<GridCell> cells;
  forEachCell(rows, rowCount, rowLength, networkSize,
              [&](int gx, int gy, int stride, const float* cell, float objectness) {
                const float person = objectness * cell[kBoxFields + kPersonClass];
                const auto [otherClass, otherProbability] = bestOtherClass(cell, rowLength);
                const float other = objectness * otherProbability;
                // A cell stays if either score reaches the bar, so the lists below may hold cells
                // whose person score is below it.
                if (std::max(person, other) < minimumScore) return;
                cells.push_back({cellBox(gx, gy, stride, cell, scale), person, other, otherClass});
              });
  // The best cell of each object, once by its person score, once by its
  // other score; the same non-maximum suppression as the person boxes.
  auto bestCells = [&](auto scoreOf) {
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (const GridCell& cell : cells) {
      boxes.push_back(cell.box);
      scores.push_back(scoreOf(cell));
    }
    std::vector<int> kept;
    // NMSBoxes drops boxes scored under minimumScore, so each pass ignores the cells that were
    // kept only for the other score.
    cv::dnn::NMSBoxes(boxes, scores, minimumScore, kSamePersonOverlap, kept);
    return kept;
  };
  std::vector<DetectedObject> objects;
  // Person objects are pushed first, so indices below people are the person boxes.
  for (int index : bestCells([](const GridCell& cell) { return cell.person; })) {
    const GridCell& cell = cells[static_cast<size_t>(index)];
    objects.push_back({cv::Rect2f(cell.box), cell.person, cell.other, cell.otherClass});
  }
  // The count is taken before other-class boxes are added, so those boxes are tested against
  // person boxes only, not against each other.
  const size_t people = objects.size();
  for (int index : bestCells([](const GridCell& cell) { return cell.other; })) {
    const GridCell& cell = cells[static_cast<size_t>(index)];
    bool onAPerson = false;
    for (size_t p = 0; p < people && !onAPerson; ++p) {
      onAPerson = overlap(cv::Rect2d(objects[p].box), cell.box) > kSamePersonOverlap;
    }
    // An other-class object also carries its own cell's person score, which ObjectTracks weighs
    // against the other score.
    if (!onAPerson) objects.push_back({cv::Rect2f(cell.box), cell.person, cell.other, cell.otherClass});
  }
  return objects;
}

PersonDetector::PersonDetector(const std::string& modelPath, int inputLongSide)
    : net_(modelPath, inputLongSide, kPadding, kLoadFailure) {}

cv::Mat PersonDetector::outputGrid(const cv::Mat& bgr, DetectorInput& input) {
  const cv::Mat output = net_.forward(bgr, {}, kDetectFailure, input)[0];
  // Requires a three-dimensional output whose rows reach at least the person column, since every
  // decode reads cell[kBoxFields + kPersonClass].
  if (output.dims != 3 || output.size[2] <= static_cast<int>(kBoxFields + kPersonClass)) {
    throw Error(kVisionErrorDomain, kVisionRequestFailed, "Person detection failed: unexpected output.");
  }
  return output;
}

std::vector<DetectedPerson> PersonDetector::detect(const cv::Mat& bgr, float minimumScore) {
  DetectorInput input;
  const cv::Mat output = outputGrid(bgr, input);
  // Reads from the start of the output, with size[1] as the row count and size[2] as the row
  // length. The canvas size and scale map grid cells back to image pixels.
  return decodePersonGrid(output.ptr<float>(), static_cast<size_t>(output.size[1]), static_cast<size_t>(output.size[2]),
                          input.canvas.size(), input.scale, minimumScore);
}

std::vector<DetectedObject> PersonDetector::detectObjects(const cv::Mat& bgr, float minimumScore) {
  DetectorInput input;
  const cv::Mat output = outputGrid(bgr, input);
  return decodeObjectGrid(output.ptr<float>(), static_cast<size_t>(output.size[1]), static_cast<size_t>(output.size[2]),
                          input.canvas.size(), input.scale, minimumScore);
}

}  // namespace platform
