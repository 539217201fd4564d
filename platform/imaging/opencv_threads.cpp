// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/opencv_threads.h"

#include <opencv2/core/utility.hpp>

namespace platform {

namespace {

int threadsFor(OpenCvWork work) {
  switch (work) {
    // Its layers are large enough that every core shortens the frame.
    case OpenCvWork::Matting: return cv::getNumberOfCPUs();
    // Their layers are too small to gain from a second thread: on one they
    // take as long, and the other core is left to the decoder and to the
    // frame overlapping this one, instead of to workers waking, spinning
    // and yielding at every layer.
    case OpenCvWork::VisionNetworks: break;
  }
  return 1;
}

}  // namespace

// Setting the count rebuilds OpenCV's thread pool even when it is unchanged,
// under the feet of a parallel loop running on another thread: a count that
// is already in force is left alone.
OpenCvThreads::OpenCvThreads(OpenCvWork work) : before_(cv::getNumThreads()) {
  const int count = threadsFor(work);
  if (count != before_) cv::setNumThreads(count);
}

OpenCvThreads::~OpenCvThreads() {
  if (cv::getNumThreads() != before_) cv::setNumThreads(before_);
}

}  // namespace platform
