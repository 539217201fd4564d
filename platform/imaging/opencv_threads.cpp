#include "platform/imaging/opencv_threads.h"

#include <opencv2/core/utility.hpp>

namespace platform {

// Setting the count rebuilds OpenCV's thread pool even when it is unchanged,
// under the feet of a parallel loop running on another thread: a count that
// is already in force is left alone.
OpenCvThreads::OpenCvThreads(int count) : before_(cv::getNumThreads()) {
  if (count != before_) cv::setNumThreads(count);
}

OpenCvThreads::~OpenCvThreads() {
  if (cv::getNumThreads() != before_) cv::setNumThreads(before_);
}

}  // namespace platform
