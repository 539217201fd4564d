// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/body_crop_squares.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// See body_crop_squares.h: within a quarter of the box's margin each way.
constexpr double kCentreShift = 1.0 / 16;
// The side may be up to an eighth larger or smaller. The lower bound is the inverse of the upper
// one, 1/1.125 ≈ 0.889, so the test is symmetric: against a square of 100, an ideal of 112 passes
// (ratio 1.12), and so does one of 89 (0.89).
constexpr double kSideChange = 1.0 / 8;

}  // namespace

bool squareStillServes(const cv::Rect& square, const cv::Rect& ideal) {
  if (square.empty() || ideal.empty()) return false;
  const double side = square.width;
  // Only widths are compared, so squares are assumed square. Dividing by the double side keeps the
  // ratio fractional.
  const double ratio = ideal.width / side;
  if (ratio > 1 + kSideChange || ratio < 1 / (1 + kSideChange)) return false;
  const double dx = (ideal.x + ideal.width / 2.0) - (square.x + square.width / 2.0);
  const double dy = (ideal.y + ideal.height / 2.0) - (square.y + square.height / 2.0);
  // The shift allowed is measured in the kept square's side, not the ideal's: a square of side 160
  // may sit up to 10 pixels off on each axis.
  return std::abs(dx) <= kCentreShift * side && std::abs(dy) <= kCentreShift * side;
}

SteadyCropSquares::Choice SteadyCropSquares::choose(const cv::Rect& ideal, const cv::Rect2f& box) {
  Choice choice{ideal, box};
  // The nearest of the last run's squares that still serve; each serves one
  // person at most.
  auto kept = last_.end();
  double nearest = 0;
  for (auto last = last_.begin(); last != last_.end(); ++last) {
    if (!squareStillServes(last->square, ideal)) continue;
    const cv::Point2d offset = (cv::Point2d(last->square.tl()) + cv::Point2d(last->square.br())) / 2 -
                               (cv::Point2d(ideal.tl()) + cv::Point2d(ideal.br())) / 2;
    // The score is the centre distance plus the difference in side, so a square that matches in
    // size wins over one that matches only in place.
    const double distance = std::hypot(offset.x, offset.y) + std::abs(last->square.width - ideal.width);
    if (kept == last_.end() || distance < nearest) {
      kept = last;
      nearest = distance;
    }
  }
  if (kept != last_.end()) {
    choice = *kept;
    // Erasing the square from last_ stops a second person in this run from taking it. The choice
    // keeps the old box as well, so the area it owns holds still.
    last_.erase(kept);
  }
  current_.push_back(choice);
  return choice;
}

void SteadyCropSquares::endRun() {
  // Squares of last_ that no person took are dropped here. The clear leaves current_ empty,
  // whatever state the move left it in.
  last_ = std::move(current_);
  current_.clear();
}

}  // namespace platform
