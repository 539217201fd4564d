// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace platform {

// The kinds of work OpenCV's parallel loops do for the tools, each with the
// thread count it runs best on; the counts and their reasons live in one
// place (opencv_threads.cpp).
enum class OpenCvWork {
  Matting,         // the matting network: large layers, every core
  VisionNetworks,  // the segmentation networks and detectors: one thread
};

// While one exists, OpenCV runs its parallel loops with the count for this
// work. OpenCV keeps one count for the process, and changing it rebuilds its
// thread pool under the feet of any loop running on another thread; so the
// first scope of the process decides, and scopes opened while one is open,
// on any thread, leave the count alone (their work then runs with the count
// in force: a detector asked for during a matting run uses every core). The
// count from before comes back when the last scope closes.
class OpenCvThreads {
 public:
  explicit OpenCvThreads(OpenCvWork work);
  ~OpenCvThreads();

  OpenCvThreads(const OpenCvThreads&) = delete;
  OpenCvThreads& operator=(const OpenCvThreads&) = delete;
};

}  // namespace platform
