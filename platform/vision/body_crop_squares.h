// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace platform {

// The squares the body network's crops are cut from hold still while their
// person's box changes little. The detector's box of a standing person
// wobbles by a few percent from run to run (and between the float and the
// bfloat16 forms of the detector): a square made afresh from every box
// would show the network a slightly different crop each time, and the
// outline would twitch with the detector's cadence although nobody moved.
// A square still serves a box while its centre and its side stay within
// what the crop's margin allows: the crop is the box grown by half, a
// quarter of the box on each side, so a square shifted by a sixteenth of
// its side, or an eighth larger or smaller, still holds the whole body with
// room around it, at nearly the scale the network was measured with.
// Squares are in the picture's pixels; the box each square was made for is
// kept with it, so the area the network's answer owns holds still too.
class SteadyCropSquares {
 public:
  struct Choice {
    cv::Rect square;
    cv::Rect2f box;
  };
  // The square for a person this run: the last run's square that still
  // serves ideal (the square made from box), with the box it was made
  // for; else ideal and box.
  Choice choose(const cv::Rect& ideal, const cv::Rect2f& box);
  // Ends a run: its choices are the squares the next run may keep.
  void endRun();

 private:
  std::vector<Choice> last_;
  std::vector<Choice> current_;
};

// Whether a square still serves in place of ideal (above).
bool squareStillServes(const cv::Rect& square, const cv::Rect& ideal);

}  // namespace platform
