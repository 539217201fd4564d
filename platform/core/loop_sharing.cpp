// SPDX-License-Identifier: Apache-2.0
#include "platform/core/loop_sharing.h"

namespace platform {

namespace {

thread_local LoopSharing* tCurrentSharing = nullptr;

}  // namespace

int LoopSharing::runPieces(Loop& loop) {
  int ran = 0;
  for (int piece = loop.next.fetch_add(1); piece < loop.count; piece = loop.next.fetch_add(1)) {
    try {
      (*loop.piece)(piece);
    } catch (...) {
      // Kept for the owner: a piece must not leave the loop half-shared.
      std::lock_guard lock(loop.failureMutex);
      if (!loop.failure) loop.failure = std::current_exception();
    }
    ++ran;
  }
  return ran;
}

void LoopSharing::run(int count, const Piece& piece) {
  if (count <= 0) return;
  if (count == 1) {
    piece(0);
    return;
  }
  Loop loop;
  loop.piece = &piece;
  loop.count = count;
  {
    std::lock_guard lock(mutex_);
    offered_ = &loop;
  }
  changed_.notify_all();
  const int ran = runPieces(loop);
  {
    std::unique_lock lock(mutex_);
    loop.finished += ran;
    // Pieces a helper has begun are finished before the loop may go; once
    // the helpers have let go of it, nobody can reach it any more.
    changed_.wait(lock, [&] { return loop.finished == count && helpersInLoop_ == 0; });
    offered_ = nullptr;
  }
  if (loop.failure) std::rethrow_exception(loop.failure);
}

void LoopSharing::helpUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done()) return;
    if (offered_ && offered_->next < offered_->count) {
      Loop& loop = *offered_;
      ++helpersInLoop_;
      lock.unlock();
      const int ran = runPieces(loop);
      lock.lock();
      loop.finished += ran;
      --helpersInLoop_;
      changed_.notify_all();  // the owner may be waiting for these pieces
      continue;
    }
    changed_.wait(lock);
  }
}

void LoopSharing::wake() {
  // Taking the lock orders the change to done() before a helper's check.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

LoopSharing* currentLoopSharing() { return tCurrentSharing; }

LoopSharingScope::LoopSharingScope(LoopSharing& sharing) : before_(tCurrentSharing) { tCurrentSharing = &sharing; }

LoopSharingScope::~LoopSharingScope() { tCurrentSharing = before_; }

}  // namespace platform
