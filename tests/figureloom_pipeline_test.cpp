// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "figureloom/errors.h"
#include "figureloom/segmentation_pipeline.h"
#include "tests/support/fakes.h"
#include "tests/support/fixtures.h"
#include "tests/support/pipeline_run.h"

namespace {

using loomtest::FakeMediaService;
using loomtest::FakeVideo;
using loomtest::FakeVisionService;

using Outcome = loomtest::PipelineOutcome;

// Runs figureloom::run over the fake video through loomtest::runPipeline; arguments default to the
// program name and one path, and streams go to runPipeline unchanged, which WriteFailuresEndTheRun
// uses to make output fail.
Outcome runWith(FakeVideo video, FakeVisionService& vision, std::vector<std::string> arguments = {"figureloom", "clip.mp4"},
                loomtest::PipelineStreams streams = {}) {
  return loomtest::runPipeline(
      video,
      [&](platform::MediaService& media, loom::ByteSink& out, loom::ByteSink& err) {
        // vision is taken by reference, so after the run the tests can read what the fake
        // recorded, such as sequenceHandlersMade, begunFrames and segmentRotations; results are
        // read through the outcome's code and message, not this 0.
        figureloom::run(arguments, {media, vision, out, err});
        return 0;
      },
      streams);
}

FakeVideo framesOf(int64_t count) {
  FakeVideo video;
  video.frames = count;
  // Every index yields a new 16x16 BGRA frame; the 64x36 PGM size seen below does not come from
  // this frame, because the output size follows the mask.
  video.frame = [](int64_t) { return platform::Sample{loomtest::bgraFrame(16, 16)}; };
  return video;
}

TEST(FigureloomPipeline, ArgumentCountOtherThanOnePathIsCodeOne) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"figureloom"},
                                             std::vector<std::string>{"figureloom", "a", "b"}}) {
    FakeVisionService vision;
    // Three frames would otherwise complete, so code 1 and the empty output come from the argument
    // count alone: no path and two paths are both refused before any frame is written.
    Outcome outcome = runWith(framesOf(3), vision, arguments);
    EXPECT_EQ(outcome.code(), 1);
    EXPECT_EQ(outcome.error->domain(), "Quillmere");
    EXPECT_EQ(outcome.message(), "Expected a local source-video path.");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(FigureloomPipeline, WritesOnePgmFramePerFrameThenCompletion) {
  FakeVisionService vision;
  Outcome outcome = runWith(framesOf(30), vision);
  EXPECT_EQ(outcome.code(), 0) << outcome.message();
  // Each frame is a 13-byte header (P5, 64 by 36, maximum 255) followed by 64 * 36 = 2304 mask
  // bytes of 255, so 30 frames give 30 * 2317 = 69510 bytes.
  std::string frame = "P5\n64 36\n255\n" + std::string(64 * 36, '\xFF');
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += frame;
  EXPECT_EQ(outcome.out, expected);
  // Progress goes to err every 15 frames, here after frames 15 and 30, and a completion line
  // follows the last frame even when it repeats the count.
  EXPECT_EQ(outcome.err, "{\"frames\":15}\n{\"frames\":30}\n{\"frames\":30,\"complete\":true}\n");
  EXPECT_EQ(vision.sequenceHandlersMade, 1);  // one handler for the whole run
}

// Code 8 when the mean mask coverage is at most 0.002, 0 when above: 2 full 8x1 masks among 1000
// give 2 / 1000 = 0.002, exactly the bound, so 8; 3 give 0.003, so 0.
TEST(FigureloomPipeline, PresenceDecision) {
  struct Case { const char* name; int64_t frames; std::function<platform::PixelBuffer(int64_t)> mask; long code; };
  // A 9-wide mask samples 2 columns a row: one sampled 255 among 255 samples
  // of value 0 in a 9x(255/2)... built directly below instead.
  const Case cases[] = {
      {"empty masks", 4, [](int64_t) { return loomtest::mask(40, 30, 0); }, 8},
      {"one full frame", 1, [](int64_t) { return loomtest::mask(40, 30, 255); }, 0},
      // Mean exactly 0.002: 1000 frames of which 2 are full.
      {"mean exactly 0.002", 1000, [](int64_t i) { return loomtest::mask(8, 1, i < 2 ? 255 : 0); }, 8},
      {"mean just above", 1000, [](int64_t i) { return loomtest::mask(8, 1, i < 3 ? 255 : 0); }, 0},
      {"zero-size masks count as empty", 2, [](int64_t) { return loomtest::mask(0, 0, 0); }, 8},
  };
  for (const Case& c : cases) {
    FakeVisionService vision;
    // The lambda captures c by reference and hands each frame index to the case's mask function,
    // so one case can vary its mask per frame.
    vision.segmentation = [&](int64_t i) {
      return std::vector<platform::PixelBufferObservation>{{c.mask(i)}};
    };
    Outcome outcome = runWith(framesOf(c.frames), vision);
    EXPECT_EQ(outcome.code(), c.code) << c.name << ": " << outcome.message();
  }
  FakeVisionService vision;
  // With no frames at all the run ends with code 8 and the person message, and writes neither a
  // frame nor a progress or completion line.
  Outcome none = runWith(framesOf(0), vision);
  EXPECT_EQ(none.code(), 8);
  EXPECT_EQ(none.message(),
            "No clear person was detected. Choose Keep original background or use clearer talking-head footage.");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

TEST(FigureloomPipeline, MaskStrideAndSizeComeFromTheMask) {
  FakeVisionService vision;
  vision.segmentation = [](int64_t) {
    // The mask passes 64 and 0x11 as its last two arguments, yet the output holds only 9 * 2 = 18
    // bytes of 255 under a 9 by 2 header, so no byte of value 0x11 reaches it.
    return std::vector<platform::PixelBufferObservation>{{loomtest::mask(9, 2, 255, 64, 0x11)}};
  };
  Outcome outcome = runWith(framesOf(1), vision);
  EXPECT_EQ(outcome.code(), 0);
  EXPECT_EQ(outcome.out, "P5\n9 2\n255\n" + std::string(18, '\xFF'));
}

TEST(FigureloomPipeline, FrameFailuresKeepEarlierFrames) {
  using Observations = std::optional<std::vector<platform::PixelBufferObservation>>;
  struct Case { const char* name; std::function<Observations()> result; long code; std::string message; };
  const Case cases[] = {
      {"no result list", [] { return Observations(); }, 4, "The Mac could not create a foreground mask."},
      {"empty list", [] { return Observations(std::vector<platform::PixelBufferObservation>{}); }, 4,
       "The Mac could not create a foreground mask."},
      {"no pixel buffer", [] { return Observations(std::vector<platform::PixelBufferObservation>{{std::nullopt}}); }, 4,
       "The Mac could not create a foreground mask."},
      {"no base address",
       [] {
         // A 4x4 one-component buffer with a null base address: the buffer exists, so the code is
         // 5 rather than the 4 given for a missing result, list or buffer.
         return Observations(std::vector<platform::PixelBufferObservation>{
             {platform::PixelBuffer::wrap(4, 4, 4, platform::kPixelFormatOneComponent8, nullptr, nullptr)}});
       },
       5, "Could not read the foreground mask."},
      {"segmentation error", []() -> Observations { throw platform::Error("loom.vision", 77, "Segmentation broke."); },
       77, "Segmentation broke."},
  };
  for (const Case& c : cases) {
    FakeVisionService vision;
    vision.segmentation = [&](int64_t i) -> Observations {
      // Frames 0 to 15 succeed with 2x2 full masks and frame 16 gets the case's result, so 16
      // frames of 11 header bytes plus 4 mask bytes are kept, and only the progress line for 15
      // precedes the failure.
      if (i < 16) return std::vector<platform::PixelBufferObservation>{{loomtest::mask(2, 2, 255)}};
      return c.result();
    };
    Outcome outcome = runWith(framesOf(40), vision);
    // A thrown platform::Error keeps its own code and message, 77 here, instead of being mapped to
    // 4 or 5.
    EXPECT_EQ(outcome.code(), c.code) << c.name;
    EXPECT_EQ(outcome.message(), c.message) << c.name;
    EXPECT_EQ(outcome.out.size(), 16u * (11 + 4)) << c.name;
    EXPECT_EQ(outcome.err, "{\"frames\":15}\n") << c.name;
  }
}

TEST(FigureloomPipeline, SourceFailures) {
  struct Case { const char* name; FakeVideo video; long code; std::string message; std::string out; };
  FakeVideo noTrack = framesOf(3);
  noTrack.videoTracks = 0;
  FakeVideo noImage = framesOf(3);
  // Frames 0 and 1 carry an image and frame 2 an empty sample, so two frames are written before
  // code 3.
  noImage.frame = [](int64_t i) { return i < 2 ? platform::Sample{loomtest::bgraFrame(4, 4)} : platform::Sample{}; };
  FakeVideo cutShort = framesOf(2);
  cutShort.endStatus = platform::ReaderStatus::Failed;
  // Copied from cutShort, so it also ends Failed after two frames; with an end error its code -5
  // and message are reported, without one code 7 and the interrupted message.
  FakeVideo cutShortWithError = cutShort;
  cutShortWithError.endError = platform::Error("loom.media", -5, "The video file could not be read to its end: I/O error.");
  FakeVideo cancelled = framesOf(0);
  cancelled.endStatus = platform::ReaderStatus::Cancelled;
  FakeVideo startFails = framesOf(1);
  startFails.startFails = true;
  startFails.startError = platform::Error("loom.media", 3, "The video decoder could not be opened: Invalid data.");
  // Starting fails without an error: code 3 with the decode message, the same pair a sample
  // without an image gives.
  FakeVideo startFailsSilently = framesOf(1);
  startFailsSilently.startFails = true;
  FakeVideo unreadable = framesOf(1);
  unreadable.openError = platform::Error("loom.media", 2, "The file \"clip.mp4\" could not be opened: No such file or directory.");

  std::string oneFrame = "P5\n64 36\n255\n" + std::string(64 * 36, '\xFF');
  std::string twoFrames = oneFrame + oneFrame;
  const Case cases[] = {
      {"no video track", noTrack, 2, "No video track found.", ""},
      {"sample without image", noImage, 3, "Could not decode a video frame.", twoFrames},
      {"interrupted without error", cutShort, 7, "Video decoding was interrupted.", twoFrames},
      {"interrupted with error", cutShortWithError, -5, "The video file could not be read to its end: I/O error.", twoFrames},
      {"cancelled", cancelled, 7, "Video decoding was interrupted.", ""},
      {"start fails with error", startFails, 3, "The video decoder could not be opened: Invalid data.", ""},
      {"start fails silently", startFailsSilently, 3, "Could not decode a video frame.", ""},
      {"unreadable file", unreadable, 2, "The file \"clip.mp4\" could not be opened: No such file or directory.", ""},
  };
  for (const Case& c : cases) {
    FakeVisionService vision;
    Outcome outcome = runWith(c.video, vision);
    EXPECT_EQ(outcome.code(), c.code) << c.name;
    EXPECT_EQ(outcome.message(), c.message) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
  }
}

TEST(FigureloomPipeline, WriteFailuresEndTheRun) {
  FakeVisionService vision;
  loomtest::PipelineStreams streams;
  // With failOutputAfter set to 3 the output keeps three whole frames, 3 * (13 + 2304) = 6951
  // bytes, and the run ends with the stream's message; the code is not checked.
  streams.failOutputAfter = 3;
  Outcome outcome = runWith(framesOf(10), vision, {"figureloom", "clip.mp4"}, streams);
  EXPECT_EQ(outcome.message(), "Could not write to the stream: Broken pipe.");
  EXPECT_EQ(outcome.out.size(), 3u * (13 + 64 * 36));
}

}  // namespace

namespace {

TEST(FigureloomPipeline, SegmentationSeesHowTheTrackIsShown) {
  FakeVisionService vision;
  FakeVideo video = framesOf(3);
  video.displayRotation = {1, false};  // stored sideways, shown turned clockwise
  Outcome outcome = runWith(video, vision);
  EXPECT_EQ(outcome.code(), 0) << outcome.message();
  // The fake records the rotation passed with each segmentation request; each of the three frames
  // carries the track's display rotation.
  EXPECT_EQ(vision.segmentRotations, (std::vector<platform::DisplayRotation>(3, {1, false})));
}

}  // namespace

namespace {

// Each frame is begun once, in order, as soon as the frames ahead of it
// leave room (kFramesSegmentedAhead beyond the one being segmented), so its
// work can start early, and is performed in the same order.
TEST(FigureloomPipeline, EachFrameIsBegunAheadOnceInOrder) {
  FakeVisionService vision;
  Outcome outcome = runWith(framesOf(5), vision);
  ASSERT_EQ(outcome.code(), 0) << outcome.message();
  ASSERT_EQ(vision.performedFrames.size(), 5u);
  ASSERT_EQ(vision.begunFrames.size(), 5u);
  // sameImageAs pairs each begun frame with the performed frame at the same index, so frames are
  // begun and performed in one order.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(vision.begunFrames[i].sameImageAs(vision.performedFrames[i])) << i;
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 5; ++i) {
    // With K = kFramesSegmentedAhead, frame i is begun once i - K frames have been performed,
    // clamped at 0: frames 0 through K are begun before any is performed, and each later frame
    // waits for one more.
    expected.push_back(std::max<int64_t>(0, i - static_cast<int64_t>(figureloom::kFramesSegmentedAhead)));
  }
  EXPECT_EQ(vision.performedWhenBegun, expected);
}

}  // namespace
