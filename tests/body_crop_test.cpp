// SPDX-License-Identifier: Apache-2.0
// The body network's crops: where the square around a person lies, what
// pixels it holds at the picture's edge, where its answer lands in the
// map, and which pixels that answer decides.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/imaging/orient.h"
#include "platform/vision/body_crop_fine.h"
#include "platform/vision/body_crop_model.h"
#include "platform/vision/body_crop_ownership.h"

namespace {

using platform::BodyCropAnswer;
using platform::BodyCropModel;

TEST(BodyCropSquare, CentredOnTheBoxOrMovedInsideThePicture) {
  const cv::Size picture(640, 360);
  struct Case {
    const char* what;
    cv::Rect2f box;
    cv::Rect expected;
  };
  const Case cases[] = {
      {"in the middle: the longer side grown by half", {300, 100, 40, 100}, {245, 75, 150, 150}},
      {"at the left edge: moved right", {0, 100, 40, 100}, {0, 75, 150, 150}},
      {"at the bottom right: moved up and left", {600, 300, 40, 60}, {550, 270, 90, 90}},
      {"taller than the picture: centred on it", {300, 0, 100, 360}, {80, -90, 540, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::bodyCropSquare(c.box, 0.5f, picture), c.expected);
  }
}

TEST(BodyCropPixels, RepeatsThePicturesEdgeWhereTheSquareRunsPast) {
  // Brighter to the right and down; no pixel of the picture is black.
  cv::Mat picture(100, 200, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(20 + x / 2 + y / 2));
  }
  const cv::Mat inside = platform::bodyCropPixels(picture, {50, 0, 100, 100});
  ASSERT_EQ(inside.size(), cv::Size(BodyCropModel::kSide, BodyCropModel::kSide));
  cv::Mat resized;
  cv::resize(picture(cv::Rect(50, 0, 100, 100)), resized, inside.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(inside, resized, cv::NORM_INF), 0);

  // The upper half of this square lies above the picture: those rows
  // repeat its top row instead of turning black.
  const cv::Mat past = platform::bodyCropPixels(picture, {0, -100, 200, 200});
  double darkest = 0;
  cv::minMaxLoc(past.reshape(1), &darkest);
  EXPECT_GE(darkest, 20);
  EXPECT_LE(cv::norm(past.row(10), past.row(100), cv::NORM_INF), 1);  // fixed-point resampling
  EXPECT_GT(cv::norm(past.row(10), past.row(250), cv::NORM_INF), 10);
}

TEST(PlaceCropProbability, PutsTheCropWhereItsSquareLies) {
  // The crop's right half is person.
  cv::Mat crop(BodyCropModel::kSide, BodyCropModel::kSide, CV_32F, cv::Scalar(0));
  crop.colRange(128, 256).setTo(1);
  cv::Mat map(100, 100, CV_32F, cv::Scalar(0.25));
  // The square covers map pixels 20..83 on both axes: its middle is x = 52.
  platform::placeCropProbability(crop, {20, 20, 64, 64}, {10, 30, 80, 40}, map);
  EXPECT_FLOAT_EQ(map.at<float>(50, 30), 0.f);
  EXPECT_FLOAT_EQ(map.at<float>(50, 70), 1.f);
  EXPECT_FLOAT_EQ(map.at<float>(50, 51), 0.f);  // crop pixels 0..127 of 256 -> map 20..51
  EXPECT_FLOAT_EQ(map.at<float>(50, 52), 1.f);
  EXPECT_FLOAT_EQ(map.at<float>(20, 70), 0.25f);  // above the region: untouched
  EXPECT_FLOAT_EQ(map.at<float>(50, 5), 0.25f);   // left of it: untouched
}

TEST(WithBodyCrops, TheBodyNetworkDecidesOnlyInBoxesTheGateKeptAPersonIn) {
  const cv::Size size(120, 80);
  // The crop network draws a person over the left half of its crop.
  cv::Mat answer(BodyCropModel::kSide, BodyCropModel::kSide, CV_32F, cv::Scalar(0));
  answer.colRange(0, 128).setTo(1);
  const cv::Rect2f box(40, 20, 40, 40);
  const cv::Rect2d square(30, 10, 60, 60);  // the answer's left half: x 30..59
  struct Case {
    const char* what;
    float inBox;                          // the gated whole-frame probability in the box
    std::vector<cv::Rect2f> unanswered;
    float leftOfBox, boxLeft, boxRight;   // expected at (y 40) x = 10, 45, 75
    bool holdsOnTheLeftOnly = false;      // a moved answer, which no longer holds right of x 75
  };
  const Case cases[] = {
      {"a person the gate kept: the body network draws the outline", 0.9f, {}, 0.f, 1.f, 0.f},
      {"a box the gate cleared (no person evidence): nothing added", 0.f, {}, 0.f, 0.f, 0.f},
      {"someone without a crop in the box: the whole-frame network still draws them", 0.9f,
       {{70, 30, 10, 20}}, 0.f, 1.f, 0.9f},
      {"a moved answer that no longer holds on the right: the whole-frame network there", 0.9f, {}, 0.f, 1.f, 0.9f,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat wholeFrame(size, CV_32F, cv::Scalar(0));
    wholeFrame(cv::Rect(box)).setTo(c.inBox);
    cv::Mat holds;
    if (c.holdsOnTheLeftOnly) {
      holds = cv::Mat(answer.size(), CV_8U, cv::Scalar(0));
      holds.colRange(0, 160).setTo(255);  // crop columns 0..159: map x up to 67
    }
    const std::vector<BodyCropAnswer> answers{{box, square, answer, holds}};
    const cv::Mat result = platform::withBodyCrops(wholeFrame, answers, c.unanswered).probability;
    EXPECT_FLOAT_EQ(result.at<float>(40, 10), c.leftOfBox);
    EXPECT_FLOAT_EQ(result.at<float>(40, 45), c.boxLeft);
    EXPECT_FLOAT_EQ(result.at<float>(40, 75), c.boxRight);
    EXPECT_FLOAT_EQ(wholeFrame.at<float>(40, 75), c.inBox);  // the caller's map is left as it was
  }
}

TEST(DrawOwnedAnswersFinely, DrawsTheOutlineAtTheFramesResolution) {
  // A 64x36 map of a 256x144 frame: four frame pixels a map pixel. The
  // answer's square covers map 8..39 (frame 32..159); its person edge lies
  // at crop column 101, frame x 32 + 101 / 2 = 82.5: inside map pixel 20.
  const cv::Size map(64, 36), frame(256, 144);
  cv::Mat crop(BodyCropModel::kSide, BodyCropModel::kSide, CV_32F, cv::Scalar(0));
  crop.colRange(0, 101).setTo(1);
  const BodyCropAnswer answer{{12, 4, 20, 28}, {8, 2, 32, 32}, crop, {}};
  struct Case {
    const char* what;
    platform::DisplayRotation rotation;
    std::vector<cv::Rect> unanswered;  // map pixels
    int leftOfEdge, rightOfEdge, inUnanswered;  // expected at frame (x 80, 85, 130; y 60), upright
  };
  const Case cases[] = {
      {"upright: the edge between frame pixels 82 and 83", {}, {}, 255, 0, 0},
      {"stored a quarter turn round", {1, false}, {}, 255, 0, 0},
      {"stored mirrored", {2, true}, {}, 255, 0, 0},
      {"someone without an answer: the mask drawn from the map stays there", {}, {{30, 10, 5, 10}}, 255, 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Size stored = platform::uprightSize(frame, c.rotation);  // a quarter turn either way
    cv::Mat mask(stored, CV_8UC1, cv::Scalar(77));
    const platform::BodyCropOwnership ownership{cv::Mat(), {{0, cv::Rect(10, 2, 24, 32)}}, c.unanswered};
    platform::drawOwnedAnswersFinely(ownership, {answer}, map, c.rotation, {0.25, 0.75}, mask);
    const cv::Mat upright = platform::turnUpright(mask, c.rotation);
    EXPECT_EQ(upright.at<uint8_t>(60, 80), c.leftOfEdge);
    EXPECT_EQ(upright.at<uint8_t>(60, 85), c.rightOfEdge);
    EXPECT_EQ(upright.at<uint8_t>(60, 130), c.inUnanswered);
    EXPECT_EQ(upright.at<uint8_t>(60, 20), 77);  // outside the owned area: as it was
  }
}

}  // namespace

// Crops are cut from the frame as stored (BGRA, turned by its display
// rotation) and must show what the upright picture shows in the square.
TEST(BodyCropPixels, CutsTheStoredFrameAsTheUprightPicture) {
  cv::Mat upright(90, 160, CV_8UC3);
  cv::randu(upright, 0, 256);
  cv::GaussianBlur(upright, upright, {0, 0}, 3);  // resampling then weighs neighbours alike
  const platform::DisplayRotation rotations[] = {{0, false}, {1, false}, {2, false}, {3, false}, {1, true}};
  const cv::Rect squares[] = {{30, 10, 60, 60}, {100, -20, 130, 130}};
  for (const platform::DisplayRotation& rotation : rotations) {
    SCOPED_TRACE(rotation.quarterTurns * 10 + rotation.mirrored);
    cv::Mat storedBgra;
    cv::cvtColor(platform::turnToStored(upright, rotation), storedBgra, cv::COLOR_BGR2BGRA);
    for (const cv::Rect& square : squares) {
      const cv::Mat expected = platform::bodyCropPixels(upright, square);
      const cv::Mat actual = platform::bodyCropPixels(storedBgra, square, rotation);
      ASSERT_EQ(actual.type(), CV_8UC3);
      EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), 1);  // fixed-point resampling along other axes
    }
  }
}
