// SPDX-License-Identifier: Apache-2.0
// The whole-frame map carried to the next frame on which the body network
// runs: moved as the picture moved, and only from the frame just before,
// never twice in a row, never across a cut.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/vision/whole_frame_carry.h"

namespace {

const cv::Size kSmall(640, 360), kWork(320, 180);

cv::Mat texturedPicture(int seed) {
  cv::Mat picture(kSmall, CV_8UC3);
  cv::theRNG().state = static_cast<uint64_t>(seed);
  cv::randu(picture, 0, 256);
  cv::GaussianBlur(picture, picture, {0, 0}, 2.5);
  cv::normalize(picture, picture, 0, 255, cv::NORM_MINMAX);  // the contrast of a real scene
  return picture;
}

cv::Mat shifted(const cv::Mat& picture, double dx) {
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::warpAffine(picture, moved, shift, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return moved;
}

// A square of person over the map's middle.
cv::Mat squareMap() {
  cv::Mat map(kWork, CV_32F, cv::Scalar(0));
  map(cv::Rect(140, 70, 40, 40)).setTo(1.f);
  return map;
}

double centreX(const cv::Mat& map) {
  const cv::Moments m = cv::moments(map);
  return m.m10 / m.m00;
}

TEST(WholeFrameCarry, MovesTheLastMapAsThePictureMoved) {
  platform::WholeFrameCarry carry;
  const cv::Mat first = texturedPicture(3);
  carry.remember(1, squareMap(), first);
  // 12 pixels of the small picture to the right: 6 of the map's.
  const cv::Mat carried = carry.carriedTo(2, shifted(first, 12), kWork);
  ASSERT_FALSE(carried.empty());
  EXPECT_NEAR(centreX(carried) - centreX(squareMap()), 6.0, 1.0);
  EXPECT_NEAR(cv::sum(carried)[0], cv::sum(squareMap())[0], 0.05 * cv::sum(squareMap())[0]);
}

TEST(WholeFrameCarry, CarriesOnlyTheFrameJustBeforeOnceAndNotAcrossACut) {
  const cv::Mat first = texturedPicture(5);
  const cv::Mat next = shifted(first, 4);
  struct Case {
    const char* what;
    uint64_t ticket;
    cv::Mat picture;
    cv::Size work;
  };
  const Case cases[] = {
      {"a frame later than the next", 3, next, kWork},
      {"a cut", 2, texturedPicture(6), kWork},
      {"another working size", 2, next, cv::Size(240, 135)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::WholeFrameCarry carry;
    carry.remember(1, squareMap(), first);
    EXPECT_TRUE(carry.carriedTo(c.ticket, c.picture, c.work).empty());
  }
  platform::WholeFrameCarry carry;
  carry.remember(1, squareMap(), first);
  ASSERT_FALSE(carry.carriedTo(2, next, kWork).empty());
  EXPECT_TRUE(carry.carriedTo(3, shifted(next, 4), kWork).empty()) << "a carried map is never carried again";
}

}  // namespace
