// SPDX-License-Identifier: Apache-2.0
// Looking at a picture again in pieces: the tiles cover it, overlap as
// asked and share one size; and the per-frame choices (close-up network,
// tiles) change only after the other answer has held.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "platform/vision/picture_tiles.h"
#include "platform/vision/sticky_choice.h"

namespace {

TEST(PictureTiles, CoverThePictureOverlapAndShareOneSize) {
  struct Case {
    cv::Size picture;
    int columns, rows;
    double overlap;
  };
  const Case cases[] = {
      {{1280, 853}, 2, 2, 0.15}, {{853, 1280}, 2, 2, 0.15}, {{1280, 720}, 3, 2, 0.2},
      {{641, 361}, 2, 2, 0.15},  {{100, 100}, 1, 1, 0.15},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height);
    const std::vector<cv::Rect> tiles = platform::overlappingTiles(c.picture, c.columns, c.rows, c.overlap);
    ASSERT_EQ(tiles.size(), static_cast<size_t>(c.columns * c.rows)) << name;
    cv::Mat covered = cv::Mat::zeros(c.picture, CV_8U);
    for (const cv::Rect& tile : tiles) {
      EXPECT_EQ(tile.size(), tiles[0].size()) << name;
      EXPECT_EQ(tile & cv::Rect(cv::Point(), c.picture), tile) << name << ": a tile reaches outside";
      covered(tile).setTo(1);
    }
    EXPECT_EQ(cv::countNonZero(covered), c.picture.area()) << name;
    if (c.columns > 1) {
      const int shared = (tiles[0] & tiles[1]).width;
      EXPECT_GE(shared, static_cast<int>(c.overlap * tiles[0].width)) << name;
      EXPECT_LE(shared, static_cast<int>(c.overlap * tiles[0].width) + 2) << name;
    }
  }
}

TEST(StickyChoice, FirstAnswerHoldsAndChangesOnlyAfterSeveralFrames) {
  platform::StickyChoice choice(3);
  std::string chosen;
  for (char answer : std::string("yyynnynnnyyy")) chosen += choice.choose(answer == 'y') ? 'y' : 'n';
  EXPECT_EQ(chosen, "yyyyyyyynnny");
}

}  // namespace
