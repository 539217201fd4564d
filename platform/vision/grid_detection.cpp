// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/grid_detection.h"

#include <algorithm>
#include <cmath>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/network_input.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/vision/vision_net.h"

namespace platform {

namespace {
// Rounds up to the next multiple of 32, never below 32: 0 gives 32, 33 gives 64, 320 stays 320.
int roundUpTo32(int value) { return std::max(32, (value + 31) / 32 * 32); }
}  // namespace

DetectorInput detectorInput(const cv::Mat& image, int longSide, const cv::Scalar& padding) {
  // Worked example: a 1280 by 720 image with longSide 320 gives scale 0.25, a scaled size of 320
  // by 180 and a canvas of 320 by 192.
  const double scale = static_cast<double>(longSide) / std::max(image.cols, image.rows);
  const cv::Size scaled(std::max(1, static_cast<int>(std::lround(image.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(image.rows * scale))));
  // The whole canvas starts as padding; the image covers only its top-left part.
  DetectorInput result{cv::Mat(cv::Size(roundUpTo32(scaled.width), roundUpTo32(scaled.height)), CV_8UC3, padding), scale};
  cv::Mat resized;
  cv::resize(image, resized, scaled, 0, 0, cv::INTER_AREA);
  // The canvas is three-channel, so a BGRA image loses its alpha before the copy.
  if (resized.channels() == 4) cv::cvtColor(resized, resized, cv::COLOR_BGRA2BGR);
  // Placing the image at the origin means a point maps back by dividing by scale alone, with no
  // offset.
  resized.copyTo(result.canvas(cv::Rect(cv::Point(0, 0), scaled)));
  return result;
}

cv::Rect2d cellBox(int gx, int gy, int stride, const float* cell, double scale) {
  // The centre is found in canvas pixels as the grid index plus the offset, times the stride.
  // Dividing by scale turns it into image pixels.
  const double cx = (cell[0] + gx) * stride, cy = (cell[1] + gy) * stride;
  const double w = std::exp(cell[2]) * stride, h = std::exp(cell[3]) * stride;
  return {(cx - w / 2) / scale, (cy - h / 2) / scale, w / scale, h / scale};
}

std::vector<ScoredBox> bestBoxes(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                                 float minimumScore, float overlap) {
  std::vector<int> kept;
  // NMSBoxes returns the indices of the boxes it keeps. Boxes below minimumScore, or overlapping a
  // better one by more than overlap, are left out.
  cv::dnn::NMSBoxes(boxes, scores, minimumScore, overlap, kept);
  std::vector<ScoredBox> best;
  for (int index : kept) best.push_back({cv::Rect2f(boxes[index]), scores[index]});
  // The boxes are sorted by score here, so callers get the best first.
  std::sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  return best;
}

GridDetectorNet::GridDetectorNet(const std::string& modelPath, int inputLongSide, const cv::Scalar& padding,
                                 const NetFailure& loadFailure)
    : net_(loadVisionNet(modelPath, loadFailure)), inputLongSide_(inputLongSide), padding_(padding) {}

std::vector<cv::Mat> GridDetectorNet::forward(const cv::Mat& image, const std::vector<std::string>& names,
                                              const NetFailure& failure, DetectorInput& seen) {
  seen = detectorInput(image, inputLongSide_, padding_);
  cv::Mat blob = networkInput(seen.canvas, seen.canvas.size(), 1.f, 0.f, false);
  // This local stays alive for the whole forwardNet call.
  OpenCvThreads threads(OpenCvWork::VisionNetworks);
  return forwardNet(net_, blob, names, failure);
}

}  // namespace platform
