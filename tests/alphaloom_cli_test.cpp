// SPDX-License-Identifier: Apache-2.0
// The built alphaloom run as the host runs it: compile command and matting
// runs with exact standard output, standard error and exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using loomtest::ProcessResult;
using loomtest::runProcess;
using loomtest::TempDir;

// Every case must fail with exit status 1, print nothing on standard output, and print exactly its
// one expected line on standard error.
TEST(AlphaloomCli, ArgumentsAndModelComeFirst) {
  TempDir dir;
  struct Case { std::vector<std::string> arguments; std::string err; };
  const Case cases[] = {
      {{LOOM_ALPHALOOM}, "Expected source video and compiled MODNet model paths.\n"},
      {{LOOM_ALPHALOOM, "a", "b", "c"}, "Expected source video and compiled MODNet model paths.\n"},
      {{LOOM_ALPHALOOM, "--COMPILE", "a", "b"}, "Expected source video and compiled MODNet model paths.\n"},
      // The model is loaded before the video is looked at.
      {{LOOM_ALPHALOOM, dir.file("missing.mp4"), dir.file("missing.compiled")},
       std::string("\"") + dir.file("missing.compiled") + "\" is not a compiled model: compiled-model.txt is missing.\n"},
      {{LOOM_ALPHALOOM, "--compile", dir.file("missing.onnx"), dir.file("out")},
       "The model \"" + dir.file("missing.onnx") + "\" could not be read: No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runProcess(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // The failed compile whose destination was "out" must not have created that destination.
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

class AlphaloomWithFixture : public ::testing::Test {
 protected:
  // Each fixture test compiles the fixture model into its own temporary folder first; without the
  // shared folder the test is skipped rather than failed, and ASSERT stops it if the compile
  // failed or printed anything.
  void SetUp() override {
    shared_ = loomtest::sharedDir();
    if (!shared_) GTEST_SKIP() << "shared models are not here";
    compiled_ = dir_.file("fixture.compiled");
    ProcessResult result = runProcess({LOOM_ALPHALOOM, "--compile",
                                       (*shared_ / "models" / "matting_fixture_selfie_src_pha_1280x720.onnx").string(),
                                       compiled_});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out, "");
    ASSERT_EQ(result.err, "");
  }
  // Clip paths are relative to the shared folder's footage directory.
  std::string footage(const std::string& clip) const { return (*shared_ / "footage" / clip).string(); }

  TempDir dir_;
  std::optional<fs::path> shared_;
  std::string compiled_;
};

TEST_F(AlphaloomWithFixture, CompileNeverReplacesTheDestination) {
  std::string model = (*shared_ / "models" / "matting_fixture_selfie_src_pha_1280x720.onnx").string();
  std::ofstream(dir_.file("taken")) << "keep";
  fs::create_symlink(dir_.file("nowhere"), dir_.file("dangling"));
  // Three destinations that already exist in different ways: a compiled model made by SetUp, a
  // plain file and a symlink whose target does not exist. Each compile must refuse all of them.
  for (const std::string& destination : {compiled_, dir_.file("taken"), dir_.file("dangling")}) {
    ProcessResult result = runProcess({LOOM_ALPHALOOM, "--compile", model, destination});
    EXPECT_EQ(result.exitCode, 1) << destination;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("because an item with the same name already exists.\n"), std::string::npos) << result.err;
    // Counting newlines checks that the refusal is a single line of standard error.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(dir_.file("taken")).rdbuf()), {}), "keep");
  // The dangling symlink is still a symlink, so the compile neither replaced it nor created its
  // target.
  EXPECT_TRUE(fs::is_symlink(dir_.file("dangling")));
}

// A compile killed at any moment leaves either nothing or a whole compiled
// model at its destination, and the next compile clears what it left. The
// destination is on another file system than the temporary folder, where a
// compile used to copy its result file by file.
TEST_F(AlphaloomWithFixture, KilledCompilesLeaveAWholeModelOrNothing) {
  const std::string model = (*shared_ / "models" / "modnet_export_standin_src_pha_opset11.onnx").string();
  // /dev/shm serves as the other file system; the test is skipped when it is absent or not
  // writable.
  if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  // The destructor removes the folder even when a failed ASSERT ends the test early; the process
  // id in its name keeps concurrent runs apart.
  struct Cleanup {
    fs::path folder = "/dev/shm/loomtest-killed-" + std::to_string(::getpid());
    ~Cleanup() { fs::remove_all(folder); }
  } cleanup;
  fs::create_directory(cleanup.folder);
  const std::string destination = (cleanup.folder / "standin.compiled").string();
  const std::string complete = dir_.file("complete.compiled");
  // A compile left to finish gives the size of model.onnx that any destination a killed compile
  // leaves must match.
  ASSERT_EQ(runProcess({LOOM_ALPHALOOM, "--compile", model, complete}).exitCode, 0);
  const auto completeSize = fs::file_size(fs::path(complete) / "model.onnx");

  int killed = 0;
  // Timeouts from 0.02 to 4 seconds kill the compile at different stages; a run that finishes in
  // time leaves a whole model too. Each destination is checked and then removed, so the next run
  // starts with nothing there.
  for (double seconds : {0.02, 0.2, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0}) {
    loomtest::ProcessOptions options;
    options.timeoutSeconds = seconds;
    ProcessResult result = runProcess({LOOM_ALPHALOOM, "--compile", model, destination}, options);
    killed += result.timedOut;
    if (fs::exists(destination)) {
      EXPECT_EQ(fs::file_size(fs::path(destination) / "model.onnx"), completeSize) << "killed after " << seconds << " s";
      EXPECT_TRUE(fs::exists(fs::path(destination) / "compiled-model.txt")) << "killed after " << seconds << " s";
      fs::remove_all(destination);
    }
  }
  // At least one run must have timed out, or no kill was tested at all.
  EXPECT_GT(killed, 0) << "no compile was slow enough to be killed";

  // After the killed runs a full compile must succeed, and the folder must then hold only its
  // destination, so whatever the killed compiles left beside it was cleared.
  ProcessResult last = runProcess({LOOM_ALPHALOOM, "--compile", model, destination});
  EXPECT_EQ(last.exitCode, 0) << last.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(cleanup.folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"standin.compiled"}) << "killed compiles' folders are cleared";
}

TEST_F(AlphaloomWithFixture, MattingRunsOnRealFootage) {
  struct Case { std::string clip; std::string verdict; };
  const Case cases[] = {
      {"people/p16_astronaut_portrait__720p.mp4", "complete"},
      {"truth/t01_coco_000785_skier__720p.mp4", "complete"},
      {"nopeople/n13_cat__720p.mp4", "No clear person detected. Choose Keep Original or use clearer footage.\n"},
      {"people/p16_astronaut_portrait__native.mp4", "MODNet requires normalized 1280\xC3\x97" "720 video.\n"},
  };
  for (const Case& c : cases) {
    loomtest::ProcessOptions options;
    options.stdoutFile = dir_.file("alpha.raw");
    // Standard output is redirected to a file so the alpha bytes can be counted.
    ProcessResult result = runProcess({LOOM_ALPHALOOM, footage(c.clip), compiled_}, options);
    long frames = loomtest::ffprobeFrameCount(footage(c.clip));
    auto bytes = fs::file_size(options.stdoutFile);
    if (c.verdict == "complete") {
      EXPECT_EQ(result.exitCode, 0) << c.clip;
      // 921600 is 1280 × 720, so each frame is expected as one byte per pixel.
      EXPECT_EQ(bytes, static_cast<uintmax_t>(frames) * 921600u) << c.clip;
      EXPECT_EQ(result.err, loomtest::progressLines(frames) + "{\"frames\":" + std::to_string(frames) + ",\"complete\":true}\n");
    } else if (c.verdict.rfind("MODNet", 0) == 0) {
      EXPECT_EQ(result.exitCode, 1) << c.clip;
      EXPECT_EQ(bytes, 0u) << c.clip;
      EXPECT_EQ(result.err, c.verdict) << c.clip;
    } else {
      EXPECT_EQ(result.exitCode, 1) << c.clip;
      EXPECT_EQ(bytes, static_cast<uintmax_t>(frames) * 921600u) << c.clip;
      EXPECT_EQ(result.err, loomtest::progressLines(frames) + c.verdict) << c.clip;
    }
  }
}

TEST_F(AlphaloomWithFixture, GeneratedClips) {
  struct Case { std::string name; std::string make; std::string err; uintmax_t bytes; };
  // A 640x360 clip of 5 frames, a black 1280x720 clip of 31 frames, and an audio-only file with no
  // video track.
  std::string small = dir_.file("small.mp4"), black = dir_.file("black.mp4"), empty = dir_.file("tone.wav");
  loomtest::ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=30:duration=0.5 -frames:v 5 -c:v libx264 '" + small + "'");
  loomtest::ffmpeg("-f lavfi -i color=c=black:size=1280x720:rate=30:duration=1.5 -frames:v 31 -c:v libx264 '" + black + "'");
  loomtest::ffmpeg("-f lavfi -i sine=duration=1 '" + empty + "'");
  const Case cases[] = {
      {small, "", "MODNet requires normalized 1280\xC3\x97" "720 video.\n", 0},
      {black, "", loomtest::progressLines(31) + "No clear person detected. Choose Keep Original or use clearer footage.\n", 31u * 921600u},
      {empty, "", "No source video track.\n", 0},
  };
  for (const Case& c : cases) {
    loomtest::ProcessOptions options;
    options.stdoutFile = dir_.file("alpha.raw");
    ProcessResult result = runProcess({LOOM_ALPHALOOM, c.name, compiled_}, options);
    // Every generated clip fails; only the black one, which has the required size, writes alpha
    // for all 31 frames.
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(fs::file_size(options.stdoutFile), c.bytes) << c.name;
  }
}

}  // namespace
