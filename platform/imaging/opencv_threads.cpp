// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/opencv_threads.h"

#include <mutex>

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

// The scopes open in the process, and the count from before the first.
struct OpenScopes {
  std::mutex mutex;
  int open = 0;
  int before = 0;
};

OpenScopes& openScopes() {
  static OpenScopes scopes;
  return scopes;
}

}  // namespace

// Setting the count rebuilds OpenCV's thread pool even when it is unchanged:
// a count that is already in force is left alone.
OpenCvThreads::OpenCvThreads(OpenCvWork work) {
  OpenScopes& scopes = openScopes();
  std::lock_guard<std::mutex> lock(scopes.mutex);
  if (scopes.open++ > 0) return;
  scopes.before = cv::getNumThreads();
  const int count = threadsFor(work);
  if (count != scopes.before) cv::setNumThreads(count);
}

OpenCvThreads::~OpenCvThreads() {
  OpenScopes& scopes = openScopes();
  std::lock_guard<std::mutex> lock(scopes.mutex);
  if (--scopes.open > 0) return;
  if (cv::getNumThreads() != scopes.before) cv::setNumThreads(scopes.before);
}

}  // namespace platform
