// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "platform/core/orientation.h"

namespace platform {

// A network made for one body: it segments the person in a square crop
// around them at 256x256, so a person the whole-frame network sees a few
// dozen cells of its grid is drawn at the crop's full resolution. It
// segments whatever the crop holds, so what it says counts only where other
// evidence says a person is (see body_crop_ownership.h).
class BodyCropModel {
 public:
  static constexpr int kSide = 256;

  explicit BodyCropModel(const std::string& path);
  // crop: CV_8UC3 BGR, kSide x kSide (bodyCropPixels). Returns the person
  // probability, CV_32F kSide x kSide, pixel-aligned with the crop.
  cv::Mat probability(const cv::Mat& crop);

 private:
  cv::dnn::Net net_;
};

// The square the network sees around a person box (picture pixels): centred
// on the box, its side the box's longer side grown by growth (a fraction),
// so the body is whole in it with some of its surroundings, and not
// squashed. Where it runs past the picture it is moved back inside as far
// as the picture allows: the network then sees real surroundings on every
// side instead of repeated edge pixels, and the person stays whole in it.
cv::Rect bodyCropSquare(const cv::Rect2f& box, float growth, cv::Size picture);

// The square's pixels at the network's size (CV_8UC3 BGR, kSide x kSide,
// upright), from a picture kept as stored (CV_8UC3 BGR or CV_8UC4 BGRA)
// that `rotation` turns upright; the square is in upright picture pixels.
// Where the square still runs past the picture (a person larger than the
// picture is high), the picture's edge pixels are repeated: a black border
// would read to the network as a dark object beside the person.
cv::Mat bodyCropPixels(const cv::Mat& stored, const cv::Rect& square, DisplayRotation rotation = {});

// Writes a crop's probability into target (CV_32F, or CV_8U levels for
// CV_8U levels) over region (target pixels), resampled from where the crop
// lies: square, in target pixels
// (fractional where the crop was cut from a picture of another size).
// Crop pixel u sits at x = square.x + (u + 0.5) * square.width / kSide - 0.5.
void placeCropProbability(const cv::Mat& cropProbability, const cv::Rect2d& square, const cv::Rect& region,
                          cv::Mat& target);

}  // namespace platform
