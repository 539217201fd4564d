// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <opencv2/core.hpp>

#include "platform/core/orientation.h"

namespace platform {

// The stored picture turned the way it is shown (upright returns the image
// itself, no copy).
cv::Mat turnUpright(const cv::Mat& stored, DisplayRotation rotation);
// The inverse: an upright picture (or mask) turned back to how it is stored.
cv::Mat turnToStored(const cv::Mat& upright, DisplayRotation rotation);
// The size of the stored picture once shown.
cv::Size uprightSize(cv::Size stored, DisplayRotation rotation);
// Where a rectangle of an upright picture of size upright lies once the
// picture is turned back to how it is stored (as turnToStored turns it).
cv::Rect rectToStored(const cv::Rect& rect, cv::Size upright, DisplayRotation rotation);

}  // namespace platform
