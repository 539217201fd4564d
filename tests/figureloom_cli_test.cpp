// SPDX-License-Identifier: Apache-2.0
// The built figureloom run as the host runs it: exact standard output,
// standard error and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using loomtest::ProcessResult;
using loomtest::runProcess;
using loomtest::TempDir;

// The refusal that ends a run with no person; the cases below expect it after any progress lines,
// with exit status 1 and, where the clip has frames, every mask still written.
const char* kNoPerson = "No clear person was detected. Choose Keep original background or use clearer talking-head footage.\n";

// The source runs for frames/30 + 0.5 seconds so it has enough frames, and -frames:v cuts it to
// the exact count: 1806 frames gives 60.7 s of source cut to 1806. The 16x16 default matches
// blackFrames.
std::string blackClip(const TempDir& dir, const std::string& name, int frames, int width = 16, int height = 16) {
  std::string path = dir.file(name + ".mkv");
  loomtest::ffmpeg("-f lavfi -i color=c=black:size=" + std::to_string(width) + "x" + std::to_string(height) +
                   ":rate=30:duration=" + std::to_string(frames / 30.0 + 0.5) + " -frames:v " + std::to_string(frames) + " -c:v libx264 -preset ultrafast '" + path + "'");
  return path;
}

// Each expected frame is the 13-byte header "P5\n16 16\n255\n" followed by 256 zero bytes, an
// empty 16x16 mask.
std::string blackFrames(int count) {
  std::string frame = "P5\n16 16\n255\n" + std::string(256, '\0');
  std::string all;
  for (int i = 0; i < count; ++i) all += frame;
  return all;
}

// Every case must fail with status 1, print nothing on standard output and give exactly the listed
// line. Two paths are refused like none, and an audio-only file gets as far as looking for a video
// track.
TEST(FigureloomCli, ArgumentsAndUnreadableInputs) {
  TempDir dir;
  std::string audio = dir.file("tone.wav");
  loomtest::ffmpeg("-f lavfi -i sine=duration=1 '" + audio + "'");
  struct Case { std::vector<std::string> arguments; std::string err; };
  const Case cases[] = {
      {{LOOM_FIGURELOOM}, "Expected a local source-video path.\n"},
      {{LOOM_FIGURELOOM, audio, audio}, "Expected a local source-video path.\n"},
      {{LOOM_FIGURELOOM, audio}, "No video track found.\n"},
      {{LOOM_FIGURELOOM, dir.file("missing.mp4")},
       "The file \"" + dir.file("missing.mp4") + "\" could not be opened: No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runProcess(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// Black clips hold no person. 1805 frames are accepted and end with the no-person verdict. With
// 1806, every frame is still written whole, but progress stops at the 1800 line and the limit
// message replaces the verdict.
TEST(FigureloomCli, FrameCapAndPresence) {
  TempDir dir;
  struct Case { int frames; std::string out; std::string err; };
  const Case cases[] = {
      {14, blackFrames(14), kNoPerson},
      {1805, blackFrames(1805), loomtest::progressLines(1805) + kNoPerson},
      {1806, blackFrames(1806), loomtest::progressLines(1800) + "The selected footage exceeds the 60-second limit.\n"},
  };
  // A file with an audio track and a video track of zero frames ends like an empty clip, not like
  // an unreadable one.
  std::string noFrames = dir.file("no_frames.mkv");
  loomtest::ffmpeg("-f lavfi -i sine=duration=1 -f lavfi -i testsrc=size=64x48:duration=1 -map 0:a -map 1:v -frames:v 0 "
                   "-c:v libx264 -c:a aac '" + noFrames + "'");
  ProcessResult empty = runProcess({LOOM_FIGURELOOM, noFrames});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, kNoPerson);
  for (const Case& c : cases) {
    ProcessResult result = runProcess({LOOM_FIGURELOOM, blackClip(dir, "black" + std::to_string(c.frames), c.frames)});
    EXPECT_EQ(result.exitCode, 1) << c.frames;
    // The sizes are compared first so a failure prints a short message, and the full equality goes
    // through EXPECT_TRUE so hundreds of kilobytes of frames are never printed.
    EXPECT_EQ(result.out.size(), c.out.size()) << c.frames;
    EXPECT_TRUE(result.out == c.out) << c.frames;
    EXPECT_EQ(result.err, c.err) << c.frames;
  }
}

TEST(FigureloomCli, DamagedFileKeepsEarlierFramesThenFails) {
  TempDir dir;
  // 120 frames of 32x32 with a keyframe every 10 frames. faststart puts the index at the front, so
  // the halved file still opens and its pictures stop part way through.
  std::string path = loomtest::testPatternClip(dir, "cut", 32, 32, 120, "-c:v libx264 -g 10 -movflags +faststart", "mp4");
  fs::resize_file(path, fs::file_size(path) / 2);
  ProcessResult result = runProcess({LOOM_FIGURELOOM, path});
  EXPECT_EQ(result.exitCode, 1);
  // The header "P5\n32 32\n255\n" is 13 bytes, followed by 1024 mask bytes per frame.
  const size_t frameBytes = 13 + 32 * 32;
  EXPECT_EQ(result.out.size() % frameBytes, 0u);
  size_t frames = result.out.size() / frameBytes;
  // More than 15 frames means at least one progress line is checked, and fewer than 120 shows the
  // cut was reached.
  EXPECT_GT(frames, 15u);
  EXPECT_LT(frames, 120u);
  std::string lines = loomtest::progressLines(static_cast<long>(frames));
  ASSERT_EQ(result.err.substr(0, lines.size()), lines);
  // After the progress lines there must be exactly one line, ending in a period: the error.
  std::string last = result.err.substr(lines.size());
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
  EXPECT_EQ(last.substr(last.size() - 2), ".\n") << last;
}

// With standard error closed, the run stops when a progress line fails. With standard output
// closed, the first frame fails and the error names the bad descriptor.
TEST(FigureloomCli, ClosedStreamsFailTheRun) {
  TempDir dir;
  std::string clip = blackClip(dir, "black", 20);
  loomtest::ProcessOptions noStderr;
  noStderr.closeStderr = true;
  ProcessResult result = runProcess({LOOM_FIGURELOOM, clip}, noStderr);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, blackFrames(15));  // the 15th frame's progress line could not be written
  loomtest::ProcessOptions noStdout;
  noStdout.closeStdout = true;
  result = runProcess({LOOM_FIGURELOOM, clip}, noStdout);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "Could not write to standard output: Bad file descriptor.\n");
}

TEST(FigureloomCli, RealFootage) {
  auto shared = loomtest::sharedDir();
  // The footage is optional, so the test skips without it rather than failing.
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  TempDir dir;
  struct Case { std::string clip; bool person; };
  const Case cases[] = {
      {"people/p02_headpose_male__native.mp4", true},
      {"people/p08_asl_book__native.mp4", true},
      {"people/p16_astronaut_portrait__720p.mp4", true},
      {"nopeople/n13_cat__native.mp4", false},
      {"nopeople/n12_coffee_cup__native.mp4", false},
      {"nopeople/n02_fruit_vegetables_belt__native.mp4", false},
  };
  for (const Case& c : cases) {
    std::string path = (*shared / "footage" / c.clip).string();
    loomtest::ProcessOptions options;
    options.stdoutFile = dir.file("masks.pgm");
    ProcessResult result = runProcess({LOOM_FIGURELOOM, path}, options);
    // ffprobe's frame count is the reference for the number of PGM headers found in the written
    // stream.
    long frames = loomtest::ffprobeFrameCount(path);
    // Split the stream by its headers.
    std::ifstream stream(options.stdoutFile, std::ios::binary);
    long count = 0;
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    // operator>> skips the whitespace before each field. get() takes the single newline after the
    // maximum, and seekg jumps over the width*height pixel bytes to the next header.
    while (stream >> magic >> width >> height >> maximum) {
      ASSERT_EQ(magic, "P5");
      ASSERT_EQ(maximum, 255);
      stream.get();
      stream.seekg(width * height, std::ios::cur);
      ++count;
    }
    EXPECT_EQ(count, frames) << c.clip;
    // Clips with a person must finish with status 0 and the complete line. Clips without one still
    // get every mask and every progress line, then the refusal.
    if (c.person) {
      EXPECT_EQ(result.exitCode, 0) << c.clip;
      EXPECT_EQ(result.err, loomtest::progressLines(frames) + "{\"frames\":" + std::to_string(frames) + ",\"complete\":true}\n") << c.clip;
    } else {
      EXPECT_EQ(result.exitCode, 1) << c.clip;
      EXPECT_EQ(result.err, loomtest::progressLines(frames) + kNoPerson) << c.clip;
    }
  }
}

}  // namespace

namespace {

// The last image of a PGM stream, or none.
cv::Mat lastMask(const std::string& streamFile) {
  // Each header found overwrites mask. create reallocates only when the size changes, and a stream
  // with no readable header returns an empty Mat.
  std::ifstream stream(streamFile, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  cv::Mat mask;
  while (stream >> magic >> width >> height >> maximum) {
    stream.get();
    mask.create(height, width, CV_8UC1);
    stream.read(reinterpret_cast<char*>(mask.data), static_cast<std::streamsize>(mask.total()));
  }
  return mask;
}

}  // namespace

// A grid of 20 webcam and portrait frames from the shared footage in one
// 3000x2000 picture: every face is small against the working copy, yet each
// portrait must be in the mask and the verdict must be "person".
TEST(FigureloomCli, ManySmallPeopleInALargeFrame) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  TempDir dir;
  const fs::path footage = *shared / "footage";
  // The counts add up to 20, one still per tile of the 5x4 grid. Stills are taken 0.6 s apart, so
  // the latest is at 2.4 s.
  const std::pair<const char*, int> sources[] = {
      {"people/p02_headpose_male__native.mp4", 5}, {"people/p08_asl_book__native.mp4", 4},
      {"people/p16_astronaut_portrait__native.mp4", 4}, {"truth/t09_easyportrait_a__native.mp4", 4},
      {"truth/t01_coco_000785_skier__native.mp4", 3}};
  constexpr int kColumns = 5, kRows = 4, kTileWidth = 600, kTileHeight = 500;
  std::string inputs, layout;
  int tile = 0;
  for (const auto& [clip, count] : sources) {
    for (int i = 0; i < count; ++i, ++tile) {
      const std::string still = dir.file("tile" + std::to_string(tile) + ".png");
      // Frames 0.6 s apart: every clip is at least 3 s long.
      loomtest::ffmpeg("-ss " + std::to_string(0.6 * i) + " -i '" + (footage / clip).string() +
                       "' -frames:v 1 -vf 'scale=600:500:force_original_aspect_ratio=decrease,"
                       "pad=600:500:(ow-iw)/2:(oh-ih)/2' '" + still + "'");
      inputs += " -i '" + still + "'";
      if (tile > 0) layout += '|';
      // xstack places each tile at "x_y": tile 7 is column 2, row 1, so "1200_500".
      layout += std::to_string(tile % kColumns * kTileWidth) + "_" + std::to_string(tile / kColumns * kTileHeight);
    }
  }
  const std::string collage = dir.file("collage.mp4");
  // loop=2:1:0 repeats the single stacked picture, so the clip has three identical frames and the
  // last mask is the one checked.
  loomtest::ffmpeg(inputs + " -filter_complex 'xstack=inputs=20:layout=" + layout +
                   ",loop=2:1:0' -frames:v 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + collage + "'");
  loomtest::ProcessOptions options;
  options.stdoutFile = dir.file("masks.pgm");
  ProcessResult result = runProcess({LOOM_FIGURELOOM, collage}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const cv::Mat mask = lastMask(options.stdoutFile);
  ASSERT_EQ(mask.size(), cv::Size(kColumns * kTileWidth, kRows * kTileHeight));
  for (int t = 0; t < kColumns * kRows; ++t) {
    const cv::Rect region(t % kColumns * kTileWidth, t / kColumns * kTileHeight, kTileWidth, kTileHeight);
    // At least a fiftieth of each tile, 6000 of its 300000 pixels, must be 128 or more in the
    // mask.
    EXPECT_GE(cv::countNonZero(mask(region) >= 128), region.area() / 50) << "portrait " << t << " is not in the mask";
  }
}
