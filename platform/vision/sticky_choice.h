// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

namespace platform {

// A yes-or-no choice made again on every frame (which network, whether to
// look at the picture in tiles) that changes only after the other answer
// has held for several frames in a row, so the mask does not flicker
// between two ways of making it. The first frame's answer holds at once.
class StickyChoice {
 public:
  explicit StickyChoice(int framesToSwitch) : framesToSwitch_(framesToSwitch) {}
  bool choose(bool now) {
    if (!choice_) choice_ = now;
    framesDisagreeing_ = now == *choice_ ? 0 : framesDisagreeing_ + 1;
    if (framesDisagreeing_ >= framesToSwitch_) {
      choice_ = now;
      framesDisagreeing_ = 0;
    }
    return *choice_;
  }

 private:
  int framesToSwitch_;
  std::optional<bool> choice_;
  int framesDisagreeing_ = 0;
};

}  // namespace platform
