// SPDX-License-Identifier: Apache-2.0
// The stability rule through synthetic pictures and maps: a still or a
// slowly moving picture (the camera pans) lets the mask settle while it
// follows the picture, a cut or a new object makes the current frame decide
// at once.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/mask_stabilizer.h"

namespace {

const cv::Size kSize(160, 120);
const cv::Rect kPerson(60, 20, 40, 80);

// A textured grey scene (something for the optical flow to hold on to),
// larger than a frame so the camera can move over it.
cv::Mat scene() {
  cv::RNG rng(11);
  cv::Mat noise(kSize.height + 40, kSize.width + 100, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, {7, 7}, 2.0);
  cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
  return noise;
}

// The frame the camera sees when it has moved by shift pixels to the right.
cv::Mat view(const cv::Mat& scenery, int shift) {
  return scenery(cv::Rect(shift, 20, kSize.width, kSize.height)).clone();
}

// A person-like probability map that moves with the picture.
cv::Mat cleanProbability(int shift) {
  cv::Mat p(kSize, CV_32F, cv::Scalar(0.f));
  p((kPerson - cv::Point(shift, 0)) & cv::Rect(cv::Point(), kSize)).setTo(0.9f);
  return p;
}

// The same with the networks' frame-to-frame noise (unbiased, so that
// carrying the past can only shrink it).
cv::Mat noisyProbability(cv::RNG& rng, int shift) {
  cv::Mat noise(kSize, CV_32F);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.08);
  return cleanProbability(shift) + noise;
}

double meanChange(const cv::Mat& a, const cv::Mat& b) { return cv::mean(cv::abs(a - b))[0]; }

cv::Mat stabilizeOne(platform::MaskStabilizer& stabilizer, const cv::Mat& probability, const cv::Mat& grey) {
  return stabilizer.stabilize({probability}, grey)[0];
}

struct MotionCase {
  const char* name;
  int pixelsPerFrame;  // the camera's pan
};

class MaskStabilizerMotion : public testing::TestWithParam<MotionCase> {};

// Noise shrinks whether the camera holds still or pans; the map stays where
// the picture puts it (no trail behind a moving edge).
TEST_P(MaskStabilizerMotion, NoiseSettlesAndTheMaskFollowsThePicture) {
  platform::MaskStabilizer stabilizer;
  const cv::Mat scenery = scene();
  cv::RNG rng(7);
  double noiseIn = 0, noiseOut = 0;
  for (int frame = 0; frame < 30; ++frame) {
    // The scene holds 100 pixels beyond the frame.
    const int shift = frame * GetParam().pixelsPerFrame;
    cv::Mat raw = noisyProbability(rng, shift);
    cv::Mat out = stabilizeOne(stabilizer, raw, view(scenery, shift));
    if (frame >= 15) {  // settled
      noiseIn += meanChange(raw, cleanProbability(shift));
      noiseOut += meanChange(out, cleanProbability(shift));
    }
  }
  EXPECT_LT(noiseOut, noiseIn / 1.8) << "distance to the noise-free map";
}

INSTANTIATE_TEST_SUITE_P(Camera, MaskStabilizerMotion,
                         testing::Values(MotionCase{"still", 0}, MotionCase{"pan", 1}, MotionCase{"fastPan", 3}),
                         [](const testing::TestParamInfo<MotionCase>& param) { return std::string(param.param.name); });

TEST(MaskStabilizer, CutsNewObjectsAndResetsFollowTheCurrentFrame) {
  platform::MaskStabilizer stabilizer;
  const cv::Mat scenery = scene();
  cv::RNG rng(3);
  for (int frame = 0; frame < 10; ++frame) stabilizeOne(stabilizer, noisyProbability(rng, 0), view(scenery, 0));

  // A cut: a different picture and an empty map; the old mask must not linger.
  cv::Mat cut;
  cv::flip(view(scenery, 0), cut, -1);
  cv::bitwise_not(cut, cut);
  const cv::Mat empty = cv::Mat::zeros(kSize, CV_32F);
  EXPECT_EQ(cv::norm(stabilizeOne(stabilizer, empty, cut), cv::NORM_INF), 0.0);

  // Something new in one part of an otherwise still picture: there the
  // current frame decides.
  cv::Mat entered = cut.clone();
  entered(cv::Rect(0, 0, 40, 120)).setTo(250);
  cv::Mat appears = cv::Mat::zeros(kSize, CV_32F);
  appears(cv::Rect(0, 0, 40, 120)).setTo(1.f);
  cv::Mat out = stabilizeOne(stabilizer, appears, entered);
  EXPECT_FLOAT_EQ(out.at<float>(60, 15), 1.f);

  // After reset the current frame decides as well.
  stabilizer.reset();
  EXPECT_EQ(cv::norm(stabilizeOne(stabilizer, empty, entered), cv::NORM_INF), 0.0);
}

// Frames too small for the optical flow, and a frame size that changes
// midway, are no failure: the past carries where it can, else starts afresh.
TEST(MaskStabilizer, AnyPictureSizeAndSizeChanges) {
  platform::MaskStabilizer stabilizer;
  for (const cv::Size size : {cv::Size(8, 8), cv::Size(8, 8), cv::Size(1, 1), cv::Size(300, 10), cv::Size(300, 10),
                              cv::Size(640, 360), cv::Size(640, 360), cv::Size(11, 40)}) {
    const cv::Mat grey(size, CV_8UC1, cv::Scalar(90)), map(size, CV_32F, cv::Scalar(0.5f));
    const std::vector<cv::Mat> out = stabilizer.stabilize({map}, grey);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), size);
    EXPECT_NEAR(out[0].at<float>(0, 0), 0.5f, 1e-5f);
  }
}

TEST(MaskStabilizer, EveryMapCarriesAlongTheSameMotion) {
  platform::MaskStabilizer stabilizer;
  const cv::Mat scenery = scene();
  const cv::Mat ones(kSize, CV_32F, cv::Scalar(1.f)), zeros = cv::Mat::zeros(kSize, CV_32F);
  stabilizer.stabilize({ones, zeros}, view(scenery, 0));
  const std::vector<cv::Mat> out = stabilizer.stabilize({zeros, ones}, view(scenery, 0));
  ASSERT_EQ(out.size(), 2u);
  // A still picture: each map keeps the same share of its own past.
  const cv::Point centre(80, 60);
  EXPECT_GT(out[0].at<float>(centre), 0.5f);
  EXPECT_NEAR(out[0].at<float>(centre) + out[1].at<float>(centre), 1.f, 1e-5f);
}

}  // namespace
