// SPDX-License-Identifier: Apache-2.0
// Our imaging shortcuts must give what the OpenCV calls they replace give:
// the working copy shrunk by area, and the networks' input tensors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/area_shrink.h"
#include "platform/imaging/network_input.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/layers/bilinear_resize_layer.h"

namespace {

TEST(AreaShrink, EqualsOpenCvsAreaResize) {
  struct Case {
    cv::Size from, to;
    int type;
  };
  const Case cases[] = {
      {{1920, 1080}, {640, 360}, CV_8UC4},  // 3x: ours
      {{1440, 2560}, {360, 640}, CV_8UC4},  // 4x, portrait: ours
      {{3840, 2160}, {640, 360}, CV_8UC4},  // 6x: ours
      {{30, 9}, {10, 3}, CV_8UC4},          // 3x, tiny: ours
      {{1280, 720}, {640, 360}, CV_8UC4},   // 2x: OpenCV's own vector code
      {{1920, 1088}, {640, 363}, CV_8UC4},  // not a whole factor
      {{1500, 1000}, {300, 200}, CV_8UC4},  // 5x
      {{960, 540}, {320, 180}, CV_8UC3},    // three channels
  };
  cv::setRNGSeed(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    cv::Mat src(c.from, c.type);
    cv::randu(src, 0, 256);
    src(cv::Rect(0, 0, 6, 6)).setTo(cv::Scalar::all(255));  // sums at their largest
    cv::Mat ours, theirs;
    platform::shrinkByArea(src, ours, c.to);
    cv::resize(src, theirs, c.to, 0, 0, cv::INTER_AREA);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.type(), theirs.type());
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
  }
  // A region of a larger image (rows with gaps between them).
  cv::Mat big(1200, 2000, CV_8UC4);
  cv::randu(big, 0, 256);
  const cv::Mat view = big(cv::Rect(7, 11, 1920, 1080));
  cv::Mat ours, theirs;
  platform::shrinkByArea(view, ours, {640, 360});
  cv::resize(view, theirs, {640, 360}, 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
}

TEST(NetworkInput, EqualsBlobFromImage) {
  struct Case {
    const char* name;
    cv::Size from, to;
    double scale, mean;
    bool swap;
  };
  const Case cases[] = {
      {"BodyPix: resized, x/127.5 - 1, RGB", {640, 360}, {641, 369}, 1.0 / 127.5, 127.5, true},
      {"detectors: same size, raw values, BGR", {320, 192}, {320, 192}, 1.0, 0.0, false},
      {"shrunk, odd sizes", {257, 131}, {97, 65}, 1.0 / 255, 0.0, false},
  };
  cv::setRNGSeed(22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat big(c.from.height + 10, c.from.width + 10, CV_8UC3);
    cv::randu(big, 0, 256);
    const cv::Mat image = big(cv::Rect(cv::Point(3, 5), c.from));  // a region: rows with gaps
    const cv::Mat expected =
        cv::dnn::blobFromImage(image, c.scale, c.to, cv::Scalar::all(c.mean), c.swap, false);
    const cv::Mat actual = platform::networkInput(image, c.to, static_cast<float>(c.scale),
                                                  static_cast<float>(-c.mean * c.scale), c.swap);
    ASSERT_EQ(expected.size, actual.size);
    EXPECT_LT(cv::norm(expected.reshape(1, 1), actual.reshape(1, 1), cv::NORM_INF), 1e-5);
  }
}

// Changing OpenCV's thread count rebuilds its pool under any loop running
// on another thread: while the matting network holds every core and runs
// loops, a detector's scope on another thread must leave the count alone,
// and the count from before comes back only when both have closed.
TEST(OpenCvThreads, FirstScopeDecidesAndOthersLeaveTheCountAlone) {
  const int before = cv::getNumThreads();
  const int allCores = cv::getNumberOfCPUs();
  {
    platform::OpenCvThreads matting(platform::OpenCvWork::Matting);
    EXPECT_EQ(cv::getNumThreads(), allCores);
    std::atomic<bool> stop{false};
    std::thread network([&] {
      cv::Mat a(512, 512, CV_32F, cv::Scalar(1)), b;
      while (!stop) cv::GaussianBlur(a, b, cv::Size(5, 5), 1.0);  // parallel loops, over and over
    });
    for (int i = 0; i < 200; ++i) {
      platform::OpenCvThreads detector(platform::OpenCvWork::VisionNetworks);
      EXPECT_EQ(cv::getNumThreads(), allCores);
    }
    stop = true;
    network.join();
    EXPECT_EQ(cv::getNumThreads(), allCores);
  }
  EXPECT_EQ(cv::getNumThreads(), before);
  {
    platform::OpenCvThreads detector(platform::OpenCvWork::VisionNetworks);
    EXPECT_EQ(cv::getNumThreads(), 1);
  }
  EXPECT_EQ(cv::getNumThreads(), before);
}

// The matting network's resizes (half-pixel bilinear, as its exporter's
// interpolation and OpenCV's INTER_LINEAR compute them) against OpenCV's
// per-plane resize, edges and odd sizes included; other scalings refused.
TEST(BilinearResize, MatchesOpenCvsLinearResize) {
  struct Case {
    const char* name;
    int height, width, outputHeight, outputWidth;
    bool handled;
  };
  const Case cases[] = {
      {"doubling, odd sizes", 7, 5, 14, 10, true},
      {"doubling one pixel", 1, 1, 2, 2, true},
      {"halving", 8, 6, 4, 3, true},
      {"quartering", 16, 12, 4, 3, true},
      {"thirds are OpenCV's", 9, 9, 3, 3, false},
      {"doubling one way only is OpenCV's", 4, 4, 8, 4, false},
  };
  cv::RNG rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int planes = 3;
    std::vector<cv::Mat> in;
    cv::Mat input(planes * c.height, c.width, CV_32F), output(planes * c.outputHeight, c.outputWidth, CV_32F,
                                                               cv::Scalar(-7));
    rng.fill(input, cv::RNG::UNIFORM, -2.0, 2.0);
    const bool handled = platform::bilinearResizePlanes(input.ptr<float>(), planes, c.height, c.width,
                                                        output.ptr<float>(), c.outputHeight, c.outputWidth);
    ASSERT_EQ(handled, c.handled);
    if (!handled) continue;
    for (int p = 0; p < planes; ++p) {
      cv::Mat expected;
      cv::resize(input.rowRange(p * c.height, (p + 1) * c.height), expected, cv::Size(c.outputWidth, c.outputHeight),
                 0, 0, cv::INTER_LINEAR);
      EXPECT_LT(cv::norm(expected, output.rowRange(p * c.outputHeight, (p + 1) * c.outputHeight), cv::NORM_INF),
                1e-5)
          << "plane " << p;
    }
  }
}

}  // namespace
