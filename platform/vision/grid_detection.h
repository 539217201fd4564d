#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace platform {

// What the two single-stage detectors (YuNet for faces, YOLOX for people)
// share: the image letterboxed into the network's input, a box from each
// cell of their anchor-free grids, and the overlapping boxes of one object
// reduced to the best.

// The strides of the detectors' three grids, finest first.
inline constexpr int kGridStrides[] = {8, 16, 32};

struct Letterbox {
  cv::Mat canvas;  // CV_8UC3, each side a multiple of 32
  double scale;    // canvas pixels per image pixel
};
// image: BGR or BGRA. Fitted into longSide pixels on its long side, aspect
// kept, and placed top left, as both networks were trained, so that cell
// coordinates map back with one scale; the rest is padding.
Letterbox letterbox(const cv::Mat& image, int longSide, const cv::Scalar& padding);

// The box a grid cell predicts, in image pixels: its centre (gx + dx, gy +
// dy) cells of stride pixels, its size exp(log w) by exp(log h) cells.
// cell points at dx, dy, log w, log h.
cv::Rect2d cellBox(int gx, int gy, int stride, const float* cell, double scale);

struct ScoredBox {
  cv::Rect2f box;
  float score = 0;
};
// The boxes at or above minimumScore, those overlapping a better one by
// more than overlap (intersection over union) left out, best first.
std::vector<ScoredBox> bestBoxes(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                                 float minimumScore, float overlap);

}  // namespace platform
