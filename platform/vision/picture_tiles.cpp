// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/picture_tiles.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The starts of count pieces of length piece over side, first at 0 and last
// at the end, evenly between.
std::vector<int> starts(int side, int count, int piece) {
  std::vector<int> result;
  for (int i = 0; i < count; ++i) {
    result.push_back(count == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(side - piece) * i / (count - 1))));
  }
  return result;
}

// The length of each of count pieces that overlap by overlap of a piece and
// together span side: side = piece * (count - (count - 1) * overlap).
int pieceLength(int side, int count, double overlap) {
  const double length = side / (count - (count - 1) * overlap);
  return std::clamp(static_cast<int>(std::ceil(length)), 1, side);
}

}  // namespace

std::vector<cv::Rect> overlappingTiles(cv::Size picture, int columns, int rows, double overlap) {
  const cv::Size tile(pieceLength(picture.width, columns, overlap), pieceLength(picture.height, rows, overlap));
  std::vector<cv::Rect> tiles;
  for (int y : starts(picture.height, rows, tile.height)) {
    for (int x : starts(picture.width, columns, tile.width)) tiles.emplace_back(cv::Point(x, y), tile);
  }
  return tiles;
}

}  // namespace platform
