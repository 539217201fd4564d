// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace platform {

// How a stored picture is shown: mirrored left to right first when
// mirrored, then turned clockwise by quarterTurns (0 to 3). Phones store
// portrait video sideways and say so in the file; players apply it. The
// media service reads it from the file and the vision requests take it as
// it is. The default is upright.
struct DisplayRotation {
  int quarterTurns = 0;
  bool mirrored = false;
  bool operator==(const DisplayRotation&) const = default;
};

}  // namespace platform
