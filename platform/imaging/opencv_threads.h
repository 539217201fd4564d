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
// work; the count before comes back after. OpenCV keeps one count for the
// process: only for code that runs alone, or inside a scope that has
// already set the same count (then nothing changes).
class OpenCvThreads {
 public:
  explicit OpenCvThreads(OpenCvWork work);
  ~OpenCvThreads();

  OpenCvThreads(const OpenCvThreads&) = delete;
  OpenCvThreads& operator=(const OpenCvThreads&) = delete;

 private:
  int before_;
};

}  // namespace platform
