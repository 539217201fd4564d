// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/frame_source.h"

namespace loom {

// A frame handed out by FramesAhead: the sample as read, and the work begun
// on it (none where the frame was not begun).
template <typename Begun>
struct FrameInFlight {
  platform::Sample sample;
  std::unique_ptr<Begun> begun;
};

// The frames in flight, and the only list of them: it reads the source's
// frames in order while keeping a few more read ahead, and begins each
// one's work as soon as it is read, so that it starts while earlier frames
// finish; the begun work travels with the frame. Whatever reading raises is
// held back and thrown only once every frame read before it has been handed
// out: the host sees each frame and each error exactly where it would
// without the look-ahead. Nothing is read past the last frame the run can
// use (lastFrame frames in all).
template <typename Begun>
class FramesAhead {
 public:
  // Begins a frame's work; must not throw: a frame it cannot begin gets
  // none, and is refused when its turn comes.
  using Begin = std::function<std::unique_ptr<Begun>(const platform::Sample&)>;

  FramesAhead(FrameSource& source, Begin begin, std::size_t depth, int64_t lastFrame)
      : source_(source), begin_(std::move(begin)), depth_(depth), framesLeft_(lastFrame) {}

  // The next frame, or null at the end of the stream.
  std::unique_ptr<FrameInFlight<Begun>> next() {
    readAhead();
    if (ahead_.empty()) {
      if (readFailure_) std::rethrow_exception(std::exchange(readFailure_, nullptr));
      return nullptr;
    }
    std::unique_ptr<FrameInFlight<Begun>> frame = std::move(ahead_.front());
    ahead_.pop_front();
    return frame;
  }

 private:
  void readAhead() {
    // The frame handed out next counts too: depth frames beyond it.
    while (!ended_ && !readFailure_ && ahead_.size() <= depth_ && framesLeft_ > 0) {
      std::optional<platform::Sample> sample;
      try {
        sample = source_.nextSample();
      } catch (...) {
        readFailure_ = std::current_exception();
        return;
      }
      if (!sample) {
        ended_ = true;
        return;
      }
      --framesLeft_;
      auto frame = std::make_unique<FrameInFlight<Begun>>(FrameInFlight<Begun>{std::move(*sample), nullptr});
      frame->begun = begin_(frame->sample);
      ahead_.push_back(std::move(frame));
    }
  }

  FrameSource& source_;
  Begin begin_;
  std::size_t depth_;
  int64_t framesLeft_;
  std::deque<std::unique_ptr<FrameInFlight<Begun>>> ahead_;
  std::exception_ptr readFailure_;
  bool ended_ = false;
};

}  // namespace loom
