// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/byte_sink.h"

namespace loom {

// The progress a person at a terminal reads: "<tool>: 150 of 900 frames,
// 24.6 frames/s, 0:30 left" ("of", and the time left, only when the
// container gives the frame count and frames are left).
std::string personProgressText(const std::string& tool, int64_t framesDone, std::optional<int64_t> framesExpected,
                               double framesPerSecond);

// Standard error for a person: takes the lines a host would read and shows
// each progress line as one line updated in place with a carriage return.
// The completion line and the error line are written as they are, after
// the progress line has been brought up to date and ended. The status
// lines stay the one source of what a run reports, so a pipe or a file
// keeps getting exactly them.
class PersonProgressSink final : public ByteSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  PersonProgressSink(ByteSink& terminal, std::string tool, std::optional<int64_t> framesExpected,
                     Clock clock = std::chrono::steady_clock::now);
  using ByteSink::write;
  void write(const uint8_t* bytes, size_t size) override;

 private:
  void showProgress(int64_t framesDone);
  void endProgressLine();

  ByteSink& terminal_;
  std::string tool_;
  std::optional<int64_t> framesExpected_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  // The rate is measured from the first progress line on, so that loading
  // the networks does not count as slow frames.
  std::optional<std::pair<int64_t, std::chrono::steady_clock::time_point>> firstProgress_;
  size_t shownLength_ = 0;
  bool lineOpen_ = false;
};

}  // namespace loom
