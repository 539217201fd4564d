// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace platform {

// What the body network said about one person, in the pixels of the
// whole-frame probability map.
struct BodyCropAnswer {
  cv::Rect2f box;          // the person's box the crop was made around
  cv::Rect2d square;       // where the crop lies
  cv::Mat probability;     // CV_32F, the crop network's output over square
  // CV_8U over the crop, 255 where the answer holds; empty: all of it. An
  // answer moved from an earlier frame holds only where the picture moved
  // as the flow says (body_crop_schedule.h).
  cv::Mat holds;
};

// Which pixels each network decides, and the probability that follows.
//
// The whole-frame network sees everyone at once but draws a person of a
// few hundred pixels with a few dozen cells of its grid: it knows where
// people are, not where their outlines run. The body network draws one
// person's outline finely but segments whatever its crop holds (a dog in a
// false person box, a lamp post). So:
// - a person's box (grown by a margin for the box's lag behind a moving
//   person) is the body network's only where the whole-frame map, already
//   gated by faces and the detector's class evidence, holds a person in it:
//   the gate decides whether someone is there, the body network where
//   their outline runs;
// - inside such a box the body network decides both ways: it adds the
//   limbs the coarse grid lost and clears the background it bled into;
// - where the boxes of two answered people overlap, each network saw its
//   own person and the other as background: the larger probability;
// - where an answer moved from an earlier frame no longer holds (the
//   picture changed there beyond what the flow explains: a fast limb), the
//   whole-frame network of this frame decides;
// - where a person without an answer (beyond the few crops a frame) stands
//   in an answered box, the whole-frame network still draws them there.
// Outside the owned boxes the whole-frame map is unchanged.
struct BodyCropOwnership {
  cv::Mat probability;  // the whole-frame map with the answers where they own
  // Where each answer owns pixels (those where it holds), and where people
  // without an answer keep the whole-frame map too: in the map's pixels.
  struct Area {
    size_t answer;  // index into the answers
    cv::Rect pixels;
  };
  std::vector<Area> areas;
  std::vector<cv::Rect> unanswered;
};
// wholeFrame: CV_32F gated probability; unanswered: the boxes of people
// with no crop this frame (same pixels).
BodyCropOwnership withBodyCrops(const cv::Mat& wholeFrame, const std::vector<BodyCropAnswer>& answers,
                                const std::vector<cv::Rect2f>& unanswered);

}  // namespace platform
