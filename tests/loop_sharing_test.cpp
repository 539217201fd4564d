// SPDX-License-Identifier: Apache-2.0
#include "platform/core/loop_sharing.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The owner runs loops of several sizes while another thread helps until
// the owner says it is done: every piece runs exactly once, whoever runs it.
TEST(LoopSharing, EveryPieceRunsOnceWithAHelperOrWithout) {
  platform::LoopSharing sharing;
  std::atomic<bool> ownerDone{false};
  std::thread helper([&] { sharing.helpUntil([&] { return ownerDone.load(); }); });
  for (int count : {0, 1, 2, 7, 1000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      sharing.run(count, [&](int piece) { ++runs[static_cast<size_t>(piece)]; });
      for (int piece = 0; piece < count; ++piece) ASSERT_EQ(runs[static_cast<size_t>(piece)], 1) << count << " " << piece;
    }
  }
  ownerDone = true;
  sharing.wake();
  helper.join();
  // With nobody helping, the owner runs the loop alone.
  std::vector<int> alone(5, 0);
  sharing.run(5, [&](int piece) { ++alone[static_cast<size_t>(piece)]; });
  EXPECT_EQ(alone, std::vector<int>(5, 1));
}

// A waiting helper takes pieces: the owner's first piece holds until the
// helper has run one of the others.
TEST(LoopSharing, AWaitingThreadTakesPieces) {
  platform::LoopSharing sharing;
  std::atomic<bool> ownerDone{false};
  std::atomic<int> helperPieces{0};
  const std::thread::id ownerId = std::this_thread::get_id();
  std::thread helper([&] { sharing.helpUntil([&] { return ownerDone.load(); }); });
  sharing.run(4, [&](int) {
    if (std::this_thread::get_id() != ownerId) {
      ++helperPieces;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (helperPieces == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  ownerDone = true;
  sharing.wake();
  helper.join();
  EXPECT_GE(helperPieces, 1);
}

// A piece's exception reaches the owner once every piece has run, wherever
// it was thrown; the sharing serves the next loop as before.
TEST(LoopSharing, AFailingPieceIsRethrownAfterTheLoop) {
  platform::LoopSharing sharing;
  std::atomic<bool> ownerDone{false};
  std::thread helper([&] { sharing.helpUntil([&] { return ownerDone.load(); }); });
  std::atomic<int> ran{0};
  EXPECT_THROW(sharing.run(64,
                           [&](int piece) {
                             ++ran;
                             if (piece % 16 == 5) throw std::runtime_error("piece failed");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran, 64);
  std::atomic<int> again{0};
  sharing.run(8, [&](int) { ++again; });
  EXPECT_EQ(again, 8);
  ownerDone = true;
  sharing.wake();
  helper.join();
}

// The scope makes a thread's loops shared, and nested scopes restore the
// one before.
TEST(LoopSharing, ScopeSetsAndRestoresTheThreadsSharing) {
  platform::LoopSharing outer, inner;
  EXPECT_EQ(platform::currentLoopSharing(), nullptr);
  {
    platform::LoopSharingScope first(outer);
    EXPECT_EQ(platform::currentLoopSharing(), &outer);
    {
      platform::LoopSharingScope second(inner);
      EXPECT_EQ(platform::currentLoopSharing(), &inner);
    }
    EXPECT_EQ(platform::currentLoopSharing(), &outer);
    std::thread other([] { EXPECT_EQ(platform::currentLoopSharing(), nullptr); });
    other.join();
  }
  EXPECT_EQ(platform::currentLoopSharing(), nullptr);
}

}  // namespace
