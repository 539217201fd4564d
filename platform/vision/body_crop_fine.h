// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "platform/core/orientation.h"
#include "platform/imaging/image_ops.h"
#include "platform/vision/body_crop_ownership.h"

namespace platform {

// Draws the body network's answers into the final mask at the frame's own
// resolution, where they own the map. The whole-frame map is worked at 320
// pixels on its long side, and the final mask follows it through an edge
// model fitted over windows of a dozen of its pixels: right for the
// whole-frame network, whose grid is coarser still, but the body network
// draws a person of 150 map pixels with 256 of its own, and its outline
// (fingers, a ski pole, the gap between legs) is lost in between. So where
// an answer owns pixels, the mask is its probability resampled straight to
// the frame's pixels through the same contrast curve; overlapping answers
// take the larger; where a person without an answer stands, the mask drawn
// from the map (which holds them too) stays.
// mask: CV_8UC1 as stored, the frame's size; mapSize: the upright map's
// size the ownership's pixels are in.
void drawOwnedAnswersFinely(const BodyCropOwnership& ownership, const std::vector<BodyCropAnswer>& answers,
                            cv::Size mapSize, DisplayRotation rotation, ContrastCurve curve, cv::Mat& mask);

}  // namespace platform
