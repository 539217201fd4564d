// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/opencv_logging.h"

#include <opencv2/core/utils/logger.hpp>

namespace platform {

// Sets OpenCV's process-wide level, so every OpenCV log message is dropped from then on.
void silenceOpenCvLogging() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); }

}  // namespace platform
