// SPDX-License-Identifier: Apache-2.0
// The body network's answer moved along the picture's motion, and the crop
// squares that hold still while a person's box changes little.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/vision/body_crop_motion.h"
#include "platform/vision/body_crop_squares.h"

namespace {

using platform::BodyCropAnswer;

// Where each motion pixel (160x90, half the map's size) came from: moved
// by `shift` inside `moving`, still elsewhere.
cv::Mat sourcePositions(const cv::Rect& moving, cv::Point2f shift) {
  cv::Mat positions(90, 160, CV_32FC2);
  for (int y = 0; y < positions.rows; ++y) {
    for (int x = 0; x < positions.cols; ++x) {
      const cv::Point2f here(static_cast<float>(x), static_cast<float>(y));
      positions.at<cv::Point2f>(y, x) = moving.contains({x, y}) ? here - shift : here;
    }
  }
  return positions;
}

// The centre of a crop's probability, in map pixels.
cv::Point2d centreInMap(const BodyCropAnswer& answer) {
  const cv::Moments moments = cv::moments(answer.probability);
  const double cell = answer.square.width / answer.probability.cols;
  return {answer.square.x + (moments.m10 / moments.m00 + 0.5) * cell - 0.5,
          answer.square.y + (moments.m01 / moments.m00 + 0.5) * cell - 0.5};
}

TEST(BodyCropMotion, EachPartOfTheAnswerFollowsItsOwnMotion) {
  // A 128-pixel square of the map seen at 256: half a map pixel a crop
  // pixel. A bright "limb" at crop pixels 100..119, map 90..99 / 70..79.
  BodyCropAnswer answer{{60, 40, 80, 100}, {40, 20, 128, 128}, cv::Mat::zeros(256, 256, CV_32F), {}};
  answer.probability(cv::Rect(100, 100, 20, 20)).setTo(1);
  const cv::Point2d before = centreInMap(answer);
  struct Case {
    const char* what;
    cv::Rect moving;     // motion pixels
    cv::Point2f shift;   // motion pixels
  };
  const Case cases[] = {
      {"the whole picture pans", {0, 0, 160, 90}, {3, 1}},
      {"only the limb moves, the body stands", {39, 30, 20, 15}, {4, 0}},
      {"nothing moves", {0, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BodyCropAnswer moved = platform::movedAlongMotion(answer, sourcePositions(c.moving, c.shift), 2.0);
    ASSERT_EQ(moved.probability.size(), answer.probability.size());
    const cv::Point2d after = centreInMap(moved);
    EXPECT_NEAR(after.x - before.x, 2 * c.shift.x, 0.5);  // two map pixels a motion pixel
    EXPECT_NEAR(after.y - before.y, 2 * c.shift.y, 0.5);
    EXPECT_NEAR(cv::sum(moved.probability)[0], cv::sum(answer.probability)[0], 20);
  }
}

TEST(SteadyCropSquares, KeepsTheLastSquareWhileTheBoxChangesLittle) {
  const cv::Rect last(100, 50, 160, 160);
  struct Case {
    const char* what;
    cv::Rect ideal;
    bool kept;
  };
  const Case cases[] = {
      {"the same square", last, true},
      {"shifted by a twentieth of its side", {108, 42, 160, 160}, true},
      {"shifted by an eighth of its side", {120, 50, 160, 160}, false},
      {"a tenth larger, same centre", {92, 42, 176, 176}, true},
      {"a quarter smaller, same centre", {120, 70, 120, 120}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SteadyCropSquares squares;
    squares.choose(last, {120, 70, 120, 120});
    squares.endRun();
    const platform::SteadyCropSquares::Choice choice = squares.choose(c.ideal, {1, 2, 3, 4});
    EXPECT_EQ(choice.square, c.kept ? last : c.ideal);
    EXPECT_EQ(choice.box, c.kept ? cv::Rect2f(120, 70, 120, 120) : cv::Rect2f(1, 2, 3, 4));
  }
}

TEST(SteadyCropSquares, EachKeptSquareServesOnePerson) {
  platform::SteadyCropSquares squares;
  squares.choose({100, 50, 160, 160}, {});
  squares.endRun();
  EXPECT_EQ(squares.choose({102, 50, 160, 160}, {}).square, cv::Rect(100, 50, 160, 160));
  EXPECT_EQ(squares.choose({104, 50, 160, 160}, {}).square, cv::Rect(104, 50, 160, 160));
  squares.endRun();
  // The run after keeps both of those.
  EXPECT_EQ(squares.choose({105, 50, 160, 160}, {}).square, cv::Rect(104, 50, 160, 160));
}

}  // namespace
