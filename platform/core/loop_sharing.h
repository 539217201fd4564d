// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace platform {

// Lets a thread that is only waiting for another thread's result lend a
// hand with that result's loops. The owner runs each loop with run(): it
// takes the loop's pieces one at a time and works through them; a thread
// in helpUntil takes pieces of the same loop meanwhile. Nobody is ever
// waited for to start: a helper busy elsewhere simply takes none, and the
// owner does the whole loop as it would alone. The owner waits only for a
// piece a helper has already begun, so a piece should be short (a band of
// rows, one channel).
class LoopSharing {
 public:
  using Piece = std::function<void(int piece)>;

  // Runs piece(0) ... piece(count - 1), each exactly once, on this thread
  // and on any thread helping; returns once all have run, and then throws
  // the first exception a piece threw, if any.
  void run(int count, const Piece& piece);

  // Runs pieces of the loops that run() offers until done() holds. done is
  // read under this object's lock: whoever makes it true calls wake()
  // afterwards, so the helper cannot miss the change.
  void helpUntil(const std::function<bool()>& done);
  void wake();

 private:
  struct Loop {
    const Piece* piece = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
  };
  // Takes and runs pieces of loop until none is left; returns how many it ran.
  static int runPieces(Loop& loop);

  std::mutex mutex_;
  std::condition_variable changed_;
  Loop* offered_ = nullptr;  // the loop run() is working through, if any
  int helpersInLoop_ = 0;    // helpers holding offered_: it must outlive them
};

// The sharing that loops run on this thread may use (none unless set).
LoopSharing* currentLoopSharing();

// Offers the loops this thread runs to the helpers of sharing while it
// lives.
class LoopSharingScope {
 public:
  explicit LoopSharingScope(LoopSharing& sharing);
  ~LoopSharingScope();

  LoopSharingScope(const LoopSharingScope&) = delete;
  LoopSharingScope& operator=(const LoopSharingScope&) = delete;

 private:
  LoopSharing* before_;
};

}  // namespace platform
