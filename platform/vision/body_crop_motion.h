// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <opencv2/core.hpp>

#include "platform/vision/body_crop_ownership.h"

namespace platform {

// The body network's answer of an earlier frame, moved to a later one along
// the picture's dense motion: the frames between the network's runs keep
// its outline where the person now is (each limb as it moved) instead of
// falling back to the whole-frame network's coarser one, which would make
// a moving person's outline alternate between the two from frame to frame.
// The box and the square follow the box's mean motion; inside the square
// every crop pixel takes the probability of where the flow says it came
// from. sourcePositions: for every pixel of the later picture (motion size),
// its position in the earlier one (PictureMotion::sourcePositions);
// motionToWork: map pixels per motion pixel.
// changed: where the earlier picture, moved the same way, does not match
// the later one (CV_8U, motion size, nonzero there; empty: nowhere): the
// moved answer holds everywhere else (BodyCropAnswer::holds).
BodyCropAnswer movedAlongMotion(const BodyCropAnswer& answer, const cv::Mat& sourcePositions, double motionToWork,
                                const cv::Mat& changed = {});

// The mean motion of what a box (map pixels) holds, in map pixels, from
// the positions' earlier picture to theirs.
cv::Point2f meanMotionIn(const cv::Rect2f& box, const cv::Mat& sourcePositions, double motionToWork);

// A box (map pixels) in the pixels of the motion map, clipped to it.
cv::Rect inMotionPixels(const cv::Rect2f& box, double motionToWork, cv::Size motion);

}  // namespace platform
