// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace platform {

// A picture cut into columns x rows tiles of one size that overlap their
// neighbours by overlap (a fraction of a tile's side), together covering
// it: people cut by one tile's edge are whole in the next. One size for
// all, so a network that looks at them keeps its input size.
std::vector<cv::Rect> overlappingTiles(cv::Size picture, int columns, int rows, double overlap);

}  // namespace platform
