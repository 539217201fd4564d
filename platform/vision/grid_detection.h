// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "platform/imaging/dnn_net.h"
#include "platform/layers/fusing_convolution_layer.h"

namespace platform {

// What the two single-stage detectors (YuNet for faces, YOLOX for people)
// share: the image letterboxed into the network's input, a box from each
// cell of their anchor-free grids, and the overlapping boxes of one object
// reduced to the best.

// The strides of the detectors' three grids, finest first.
inline constexpr int kGridStrides[] = {8, 16, 32};

struct DetectorInput {
  cv::Mat canvas;  // CV_8UC3, each side a multiple of 32
  double scale;    // canvas pixels per image pixel
};
// image: BGR or BGRA. Fitted into longSide pixels on its long side, aspect
// kept, and placed top left, as both networks were trained, so that cell
// coordinates map back with one scale; the rest is padding.
DetectorInput detectorInput(const cv::Mat& image, int longSide, const cv::Scalar& padding);

// The box a grid cell predicts, in image pixels: its centre (gx + dx, gy +
// dy) cells of stride pixels, its size exp(log w) by exp(log h) cells.
// cell points at dx, dy, log w, log h.
cv::Rect2d cellBox(int gx, int gy, int stride, const float* cell, double scale);

struct ScoredBox {
  cv::Rect2f box;   // in the pixels of the image given to the detector
  float score = 0;  // in [0, 1]
};
// The boxes at or above minimumScore, those overlapping a better one by
// more than overlap (intersection over union) left out, best first.
std::vector<ScoredBox> bestBoxes(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                                 float minimumScore, float overlap);

// A detector's network, read once, which looks at each image letterboxed
// into inputLongSide pixels, on one thread.
class GridDetectorNet {
 public:
  GridDetectorNet(const std::string& modelPath, int inputLongSide, const cv::Scalar& padding,
                  const NetFailure& loadFailure);
  // The named outputs (the default one when names is empty) for image, and
  // the letterbox the network saw. Throws platform::Error as failure says.
  std::vector<cv::Mat> forward(const cv::Mat& image, const std::vector<std::string>& names,
                               const NetFailure& failure, DetectorInput& seen);
  // The products of its convolutions (ours); fastestPrecision() unless set.
  void setPrecision(ConvolutionPrecision precision) { setConvolutionPrecision(net_, precision); }

 private:
  cv::dnn::Net net_;
  int inputLongSide_;
  cv::Scalar padding_;
};

}  // namespace platform
