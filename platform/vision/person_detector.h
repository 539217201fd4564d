// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/grid_detection.h"

namespace platform {

// score: objectness x person-class probability.
using DetectedPerson = ScoredBox;

// Something the detector found, with how strongly it calls it a person and
// how strongly anything else (a dog, a horse, a chair), both read from the
// one grid cell that found it: objectness x class probability.
struct DetectedObject {
  cv::Rect2f box;  // in the pixels of the image given to the detector
  float personScore = 0;
  float otherScore = 0;  // the best of the 79 other classes
  int otherClass = -1;   // which one (COCO index, person = 0)
};

// Whether a COCO class is an animal (bird to giraffe): animals have faces
// that face detectors answer to.
inline bool isAnimalClass(int cocoClass) { return cocoClass >= 14 && cocoClass <= 23; }

// YOLOX-Nano, a COCO object detector: people come out as the "person" class,
// which was trained against dogs, cats, horses and the other 78 classes, so
// animals and person-like objects do not count as people.
class PersonDetector {
 public:
  // The image is fitted into inputLongSide pixels (aspect kept, the short
  // side padded up to a multiple of 32).
  explicit PersonDetector(const std::string& modelPath, int inputLongSide = 320);
  // bgr: a BGR or BGRA image. People at or above minimumScore, best first.
  std::vector<DetectedPerson> detect(const cv::Mat& bgr, float minimumScore);
  // Every object whose person or other score is at or above minimumScore.
  std::vector<DetectedObject> detectObjects(const cv::Mat& bgr, float minimumScore);
  // Float products even where bfloat16 is the faster (see the caller's why).
  void useFloatProducts() { net_.setPrecision(ConvolutionPrecision::Float); }

 private:
  // The network's output grid for bgr, and the scale it saw bgr at.
  cv::Mat outputGrid(const cv::Mat& bgr, DetectorInput& input);
  GridDetectorNet net_;
};

// Person boxes from YOLOX's output grid: rows of [dx, dy, log w, log h,
// objectness, 80 class probabilities] for the stride-8 cells of a
// networkSize input, then stride 16, then 32, each row-major. Boxes are
// divided by scale (network pixels per image pixel) and overlapping ones
// suppressed.
std::vector<DetectedPerson> decodePersonGrid(const float* rows, size_t rowCount, size_t rowLength,
                                             cv::Size networkSize, double scale, float minimumScore);

// Objects from the same grid: person boxes as decodePersonGrid finds them,
// and boxes of other classes where no person box lies on them, each with
// both scores of its own cell. An animal the detector is unsure of shows up
// as a person box with a high other score on one frame and as an animal box
// on the next; followed over time, the two tell it apart (ObjectTracks).
std::vector<DetectedObject> decodeObjectGrid(const float* rows, size_t rowCount, size_t rowLength, cv::Size networkSize,
                                             double scale, float minimumScore);

}  // namespace platform
