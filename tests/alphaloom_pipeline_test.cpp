// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>

#include "alphaloom/failure.h"
#include "alphaloom/entry.h"
#include "alphaloom/matting_pipeline.h"
#include "tests/support/fakes.h"
#include "tests/support/fixtures.h"
#include "tests/support/pipeline_run.h"

namespace {

using loomtest::FakeMediaService;
using loomtest::FakeMlService;
using loomtest::FakeVideo;
using loomtest::FakeVisionService;

// The message expected on stderr whenever the pipeline judges that no person is present; the probe
// and coverage tests compare against it with a trailing newline.
constexpr const char* kNoPerson = "No clear person detected. Choose Keep Original or use clearer footage.";

using Outcome = loomtest::PipelineOutcome;

// Each test builds a fresh Rig, so the fakes' call counters and recorded paths start empty; the
// default arguments name one video and one compiled model, which is the shape that reaches the
// pipeline.
struct Rig {
  FakeVideo video;
  FakeVisionService vision;
  FakeMlService ml;
  std::vector<std::string> arguments = {"alphaloom", "clip.mp4", "model.compiled"};
  std::vector<std::string> openedPaths;

  // runPipeline drives the fake video and supplies the media service and the out and err sinks;
  // the entry gets those together with this rig's vision and ml fakes.
  Outcome run() {
    Outcome outcome = loomtest::runPipeline(video, [&](platform::MediaService& media, loom::ByteSink& out,
                                                       loom::ByteSink& err) {
      return alphaloom::runEntry(arguments, {media, vision, ml, out, err});
    });
    // Kept on the rig so a test that ignores the returned outcome, as the "./--compile" case does,
    // can still check which paths were opened.
    openedPaths = outcome.openedPaths;
    return outcome;
  }
};

// Frame i is tagged with its index in its first byte so probes can be traced.
FakeVideo taggedFrames(int64_t count, size_t width = 1280, size_t height = 720) {
  FakeVideo video;
  video.frames = count;
  // The lambda captures width and height by value, so it stays valid after this function returns;
  // the tag is the index cast to uint8_t, so it wraps after 255.
  video.frame = [=](int64_t i) { return platform::Sample{loomtest::bgraFrame(width, height, static_cast<uint8_t>(i))}; };
  return video;
}

// Wraps an image as the model's "pha" output, the feature name that every valid prediction in
// these tests uses.
platform::FeatureProvider alphaOf(platform::PixelBuffer image) {
  return platform::FeatureProvider({{"pha", platform::FeatureValue{image}}});
}

// Only a lowercase "--compile" in first place, followed by exactly two more arguments, counts as a
// compile; changing the case, adding a suffix, moving it or changing the count turns it off.
TEST(AlphaloomEntry, DispatchTable) {
  struct Case { std::vector<std::string> arguments; bool compile; };
  const Case cases[] = {
      {{"alphaloom", "--compile", "m.onnx", "out"}, true},
      {{"alphaloom", "--COMPILE", "m.onnx", "out"}, false},
      {{"alphaloom", "--compile=", "m.onnx", "out"}, false},
      {{"alphaloom", "x", "--compile", "out"}, false},
      {{"alphaloom", "--compile", "m.onnx"}, false},
      {{"alphaloom", "--compile", "m.onnx", "out", "more"}, false},
      {{"alphaloom"}, false},
  };
  // On failure the streamed argument count tells which case broke, since cases with equal counts
  // differ in their text.
  for (const Case& c : cases) EXPECT_EQ(alphaloom::isCompileCommand(c.arguments), c.compile) << c.arguments.size();
}

// With a wrong argument count, the usage message is written and the model is never loaded.
TEST(AlphaloomPipeline, BadArgumentCounts) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"alphaloom"},
                                             std::vector<std::string>{"alphaloom", "a", "b", "c"},
                                             std::vector<std::string>{"alphaloom", "a"}}) {
    Rig rig;
    rig.arguments = arguments;
    Outcome outcome = rig.run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Expected source video and compiled MODNet model paths.\n");
    EXPECT_TRUE(rig.ml.loadedPaths.empty());
  }
  // "--compile" first, without exactly two paths after it, is a compile
  // asked for wrongly; a video called "--compile" is read as ./--compile.
  for (std::vector<std::string> arguments : {std::vector<std::string>{"alphaloom", "--compile"},
                                             std::vector<std::string>{"alphaloom", "--compile", "model.onnx"},
                                             std::vector<std::string>{"alphaloom", "--compile", "a", "b", "c"}}) {
    Rig rig;
    rig.arguments = arguments;
    Outcome outcome = rig.run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string(alphaloom::messages::kCompileUsage) + "\n");
    EXPECT_TRUE(rig.ml.loadedPaths.empty());
  }
  // A leading "./" stops the path from being read as the flag, and it is opened exactly as given.
  Rig rig;
  rig.arguments = {"alphaloom", "./--compile", "model.onnx"};
  rig.video = taggedFrames(1);
  rig.run();
  EXPECT_EQ(rig.openedPaths, std::vector<std::string>{"./--compile"});
}

// Both fakes are set to fail, yet only the model's error appears and no path is opened, which
// shows the model loads first; the platform message passes through with only a newline added.
TEST(AlphaloomPipeline, ModelLoadsBeforeTheVideoOpens) {
  Rig rig;
  rig.ml.loadError = platform::Error("loom.inference", 11, "\"model.compiled\" is not a compiled model: compiled-model.txt is missing.");
  rig.video.openError = platform::Error("loom.media", 2, "The file could not be opened.");
  Outcome outcome = rig.run();
  EXPECT_EQ(outcome.err, "\"model.compiled\" is not a compiled model: compiled-model.txt is missing.\n");
  EXPECT_TRUE(rig.openedPaths.empty());
  EXPECT_EQ(rig.ml.loadedPaths, std::vector<std::string>{"model.compiled"});
}

TEST(AlphaloomPipeline, StreamsRawFramesAndCompletes) {
  Rig rig;
  rig.video = taggedFrames(14);
  rig.ml.prediction = [](int64_t i) {
    platform::PixelBuffer image = loomtest::mask(1280, 720, static_cast<uint8_t>(i + 1), 1344, 0x55);
    return alphaOf(image);
  };
  Outcome outcome = rig.run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // 921600 is 1280 × 720, one output byte per pixel; whatever the mask's two extra arguments add,
  // each frame's bytes must all equal i + 1.
  ASSERT_EQ(outcome.out.size(), 14u * 921600u);
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(outcome.out.substr(i * 921600, 921600), std::string(921600, static_cast<char>(i + 1)));
  }
  // A complete run ends stderr with one JSON summary line.
  EXPECT_EQ(outcome.err, "{\"frames\":14,\"complete\":true}\n");
}

// Each case lists which frame tags were probed. The probes fall on every thirtieth frame (70
// frames give 0, 30, 60; 31 give 0, 30; 30 give only 0), probing stops once one observation
// reaches 0.3, and the threshold is inclusive.
TEST(AlphaloomPipeline, ProbeCadenceAndThreshold) {
  struct Case {
    const char* name;
    int64_t frames;
    std::function<std::optional<std::vector<platform::HumanObservation>>(int64_t)> humans;
    std::vector<int64_t> probedFrames;
    int status;
  };
  auto confidences = [](std::vector<float> values) {
    std::vector<platform::HumanObservation> list;
    for (float v : values) list.push_back({v, {}, true});
    return list;
  };
  // In "found on the third probe", the third call (index 2) is the first to return a confidence of
  // at least 0.3 (0.5), so no probe follows frame 60.
  const Case cases[] = {
      {"found at once", 100, [&](int64_t) { return confidences({0.9f}); }, {0}, 0},
      {"exactly 0.3 counts", 40, [&](int64_t) { return confidences({0.3f}); }, {0}, 0},
      {"just below never counts", 70, [&](int64_t) { return confidences({std::nextafter(0.3f, 0.f)}); }, {0, 30, 60}, 1},
      {"found on the third probe", 100, [&](int64_t call) { return confidences(call == 2 ? std::vector<float>{0.1f, 0.5f} : std::vector<float>{0.2f}); }, {0, 30, 60}, 0},
      {"no result list", 31, [&](int64_t) { return std::nullopt; }, {0, 30}, 1},
      {"empty list", 30, [&](int64_t) { return confidences({}); }, {0}, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.video = taggedFrames(c.frames);
    rig.vision.humans = c.humans;
    Outcome outcome = rig.run();
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.err;
    EXPECT_EQ(rig.vision.probedFrameTags, c.probedFrames) << c.name;
    // Every probe must ask for the upper body only.
    for (bool upperBodyOnly : rig.vision.probeRequestsUpperBodyOnly) EXPECT_TRUE(upperBodyOnly);
    if (c.status == 1) {
      // Progress lines can precede the message; the message's first letter is its only capital N,
      // so rfind('N') finds where it starts.
      EXPECT_EQ(outcome.err.substr(outcome.err.rfind('N')), std::string(kNoPerson) + "\n") << c.name;
    }
  }
}

// Presence needs both a probe above the threshold and alpha coverage in the model's masks; an
// empty video fails even when both fakes would agree.
TEST(AlphaloomPipeline, PresenceNeedsProbeAndCoverage) {
  struct Case { const char* name; float confidence; uint8_t alpha; int64_t frames; int status; };
  const Case cases[] = {
      {"probe and coverage", 0.9f, 255, 3, 0},
      {"coverage without probe", 0.1f, 255, 3, 1},
      {"probe with empty alpha", 0.9f, 0, 3, 1},
      {"no frames", 0.9f, 255, 0, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.video = taggedFrames(c.frames);
    rig.vision.humans = [&](int64_t) { return std::vector<platform::HumanObservation>{{c.confidence, {}, true}}; };
    rig.ml.prediction = [&](int64_t) { return alphaOf(loomtest::mask(1280, 720, c.alpha)); };
    Outcome outcome = rig.run();
    EXPECT_EQ(outcome.status, c.status) << c.name;
    if (c.status) {
      EXPECT_EQ(outcome.err, std::string(kNoPerson) + "\n") << c.name;
    }
  }
  // Mean coverage exactly 0.002: 500 frames, one of which is full.
  Rig exact;
  exact.video = taggedFrames(500);
  exact.ml.prediction = [](int64_t i) { return alphaOf(loomtest::mask(1280, 720, i == 0 ? 255 : 0)); };
  EXPECT_EQ(exact.run().status, 1);
  Rig above;
  above.video = taggedFrames(499);
  above.ml.prediction = [](int64_t i) { return alphaOf(loomtest::mask(1280, 720, i == 0 ? 255 : 0)); };
  EXPECT_EQ(above.run().status, 0);
}

TEST(AlphaloomPipeline, WrongFrameSizeFailsFirstFrameBeforeProbeOrModel) {
  // Swapped sides and a one-pixel difference are rejected like any other size.
  for (auto size : {std::pair<size_t, size_t>{1920, 1080}, {640, 360}, {720, 1280}, {1280, 721}}) {
    Rig rig;
    rig.video = taggedFrames(5, size.first, size.second);
    Outcome outcome = rig.run();
    // The literal is split because a hex escape absorbs every following hex digit, and 7, 2 and 0
    // would otherwise join it.
    EXPECT_EQ(outcome.err, "MODNet requires normalized 1280\xC3\x97" "720 video.\n");
    EXPECT_EQ(outcome.out, "");
    // The size check comes before the probe and the model, and nothing is written to out.
    EXPECT_EQ(rig.vision.probeCalls, 0);
    EXPECT_EQ(rig.ml.predictions, 0);
  }
  Rig noImage;
  noImage.video = taggedFrames(5);
  // A sample with no image at all gets the same size message.
  noImage.video.frame = [](int64_t) { return platform::Sample{}; };
  EXPECT_EQ(noImage.run().err, "MODNet requires normalized 1280\xC3\x97" "720 video.\n");
}

// Frames are handed to the model ahead of their turn; a frame of another
// size mid-stream still fails exactly after every frame before it is out.
TEST(AlphaloomPipeline, WrongFrameSizeMidStreamFailsAtItsTurn) {
  Rig rig;
  rig.video = taggedFrames(20);
  rig.video.frame = [](int64_t i) {
    return platform::Sample{i == 16 ? loomtest::bgraFrame(640, 360) : loomtest::bgraFrame(1280, 720)};
  };
  Outcome outcome = rig.run();
  // Frame 16 is the bad one: frames 0 to 15 are written and predicted, and the progress line at 15
  // frames comes before the error.
  EXPECT_EQ(outcome.err, "{\"frames\":15}\nMODNet requires normalized 1280\xC3\x97" "720 video.\n");
  EXPECT_EQ(outcome.out.size(), 16u * 921600u);
  EXPECT_EQ(rig.ml.predictions, 16);
  // Because frames are handed to the model ahead of their turn, predictions may have begun on the
  // bad frame or the one after it.
  EXPECT_GE(rig.ml.predictionsBegun, 16);  // the frames before it, and perhaps one past it
}

TEST(AlphaloomPipeline, InvalidAlphaImages) {
  using platform::FeatureProvider;
  using platform::FeatureValue;
  struct Case { const char* name; std::function<FeatureProvider()> result; };
  const Case cases[] = {
      {"no pha", [] { return FeatureProvider({{"other", FeatureValue{loomtest::mask(1280, 720, 1)}}}); }},
      {"pha without image", [] { return FeatureProvider({{"pha", FeatureValue{}}}); }},
      {"wrong format", [] { return alphaOf(loomtest::bgraFrame(1280, 720)); }},
      {"wrong width", [] { return alphaOf(loomtest::mask(1279, 720, 1)); }},
      {"wrong height", [] { return alphaOf(loomtest::mask(1280, 360, 1)); }},
      {"no base address",
       [] { return alphaOf(platform::PixelBuffer::wrap(1280, 720, 1280, platform::kPixelFormatOneComponent8, nullptr, nullptr)); }},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.video = taggedFrames(20);
    // Predictions 0 to 16 are valid, so 17 frames are written before the 18th answer fails; c is
    // captured by reference and lives for the whole loop body.
    rig.ml.prediction = [&](int64_t i) { return i < 17 ? alphaOf(loomtest::mask(1280, 720, 9)) : c.result(); };
    Outcome outcome = rig.run();
    EXPECT_EQ(outcome.err, "{\"frames\":15}\nMODNet returned an invalid alpha image.\n") << c.name;
    EXPECT_EQ(outcome.out.size(), 17u * 921600u) << c.name;
  }
}

TEST(AlphaloomPipeline, PlatformErrorsPassUnchanged) {
  Rig prediction;
  prediction.video = taggedFrames(5);
  prediction.ml.prediction = [](int64_t i) -> platform::FeatureProvider {
    // Failing on frame 3 leaves three frames written, and with fewer than 15 frames no progress
    // line precedes the message.
    if (i == 3) throw platform::Error("loom.inference", 22, "The model's prediction failed: out of memory.");
    return alphaOf(loomtest::mask(1280, 720, 200));
  };
  Outcome outcome = prediction.run();
  EXPECT_EQ(outcome.err, "The model's prediction failed: out of memory.\n");
  EXPECT_EQ(outcome.out.size(), 3u * 921600u);

  Rig probe;
  probe.video = taggedFrames(40);
  // The first probe finds no one, yet frames keep flowing; the second probe, at frame 30, throws
  // after 30 frames and two progress lines are out.
  probe.vision.humans = [](int64_t call) -> std::optional<std::vector<platform::HumanObservation>> {
    if (call == 1) throw platform::Error("loom.vision", 5, "Face detection failed.");
    return std::vector<platform::HumanObservation>{};
  };
  outcome = probe.run();
  EXPECT_EQ(outcome.err, "{\"frames\":15}\n{\"frames\":30}\nFace detection failed.\n");
  EXPECT_EQ(outcome.out.size(), 30u * 921600u);

  Rig interrupted;
  interrupted.video = taggedFrames(2);
  // Decoding that ends with a failed status, a missing video track and a start that fails each
  // give their own fixed message.
  interrupted.video.endStatus = platform::ReaderStatus::Failed;
  EXPECT_EQ(interrupted.run().err, "Source decoding was interrupted.\n");
  Rig noTrack;
  noTrack.video.videoTracks = 0;
  EXPECT_EQ(noTrack.run().err, "No source video track.\n");
  Rig silentStart;
  silentStart.video.startFails = true;
  EXPECT_EQ(silentStart.run().err, "Could not decode the source video.\n");
}

}  // namespace

namespace {

TEST(AlphaloomPipeline, ProbeSeesHowTheTrackIsShown) {
  Rig rig;
  rig.video = taggedFrames(2);
  // The stored track's display rotation must reach the single probe unchanged, and a two-frame
  // video still succeeds with it.
  rig.video.displayRotation = {3, true};
  EXPECT_EQ(rig.run().status, 0);
  EXPECT_EQ(rig.vision.probeRotations, (std::vector<platform::DisplayRotation>{{3, true}}));
}

}  // namespace
