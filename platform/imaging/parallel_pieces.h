// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

#include <opencv2/core/utility.hpp>

namespace platform {

// cv::parallel_for_ over pieces 0 .. count - 1, except on a thread that
// shares its loops (LoopSharing): there the thread waiting for its result
// helps, instead of OpenCV's thread pool.
void parallelForPieces(int count, const std::function<void(const cv::Range&)>& body);

}  // namespace platform
