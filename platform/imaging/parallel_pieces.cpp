// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/parallel_pieces.h"

#include "platform/core/loop_sharing.h"

namespace platform {

// On a loop-sharing thread each piece runs as its own one-wide range; otherwise OpenCV may hand
// body wider ranges.
void parallelForPieces(int count, const std::function<void(const cv::Range&)>& body) {
  if (LoopSharing* sharing = currentLoopSharing()) {
    sharing->run(count, [&](int piece) { body(cv::Range(piece, piece + 1)); });
    return;
  }
  cv::parallel_for_(cv::Range(0, count), body);
}

}  // namespace platform
