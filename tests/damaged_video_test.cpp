// SPDX-License-Identifier: Apache-2.0
// Damaged video through the real executables: small clips of three codecs
// in four containers, each damaged a fixed number of times by a seeded
// generator, so that every run tries the same files. Whatever the damage,
// a tool ends by itself with exit status 0 or 1 (never a signal or a hang),
// writes whole frames only, and ends standard error with exactly one final
// line after its progress lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/decoding.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/tiny_model.h"

namespace {

using loomtest::ProcessResult;
using loomtest::TempDir;

constexpr int kMutantsPerClip = 8;
constexpr uint64_t kSeed = 0x5eed'1005'0017ULL;
constexpr double kRunLimitSeconds = 60;

// xorshift64*: the same damage on every machine and every run.
class Damage {
 public:
  explicit Damage(uint64_t seed) : state_(seed ? seed : 1) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }

 private:
  uint64_t state_;
};

// A copy of the clip with a few bytes changed past its headers (where the
// pictures are), or, now and then, cut short there.
std::string mutant(const std::string& clip, Damage& damage) {
  std::string bytes = clip;
  const size_t start = bytes.size() / 8;
  const size_t span = bytes.size() - start;
  if (damage.below(6) == 0) {
    bytes.resize(start + damage.below(span));
    return bytes;
  }
  const size_t changes = 1 + damage.below(4);
  for (size_t i = 0; i < changes; ++i) bytes[start + damage.below(span)] = static_cast<char>(damage.next() >> 56);
  return bytes;
}

// Whole PGM frames at the start of the stream: their count, or -1 where the
// stream holds anything else (a cut frame, stray bytes).
long wholePgmFrames(const std::string& stream) {
  long frames = 0;
  size_t at = 0;
  while (at < stream.size()) {
    unsigned width = 0, height = 0;
    int headerLength = 0;
    if (std::sscanf(stream.c_str() + at, "P5\n%u %u\n255\n%n", &width, &height, &headerLength) != 2 ||
        headerLength == 0) {
      return -1;
    }
    const size_t size = static_cast<size_t>(headerLength) + static_cast<size_t>(width) * height;
    if (stream.size() - at < size) return -1;
    at += size;
    ++frames;
  }
  return frames;
}

// What a run must look like however damaged its input.
void expectOrderlyEnd(const ProcessResult& result, const std::string& what) {
  ASSERT_FALSE(result.timedOut) << what << ": hung";
  ASSERT_EQ(result.signal, 0) << what << ": killed by signal " << result.signal << "\n" << result.err;
  ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << what << ": exit status " << result.exitCode;
  ASSERT_FALSE(result.err.empty()) << what;
  ASSERT_EQ(result.err.back(), '\n') << what;

  std::vector<std::string> lines;
  for (size_t at = 0; at < result.err.size();) {
    size_t end = result.err.find('\n', at);
    lines.push_back(result.err.substr(at, end - at));
    at = end + 1;
  }
  const long frames = wholePgmFrames(result.out);
  ASSERT_GE(frames, 0) << what << ": standard output holds part of a frame";
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "{\"frames\":" + std::to_string(15 * (i + 1)) + "}") << what << ": line " << i;
  }
  const std::string& last = lines.back();
  if (result.exitCode == 0) {
    EXPECT_EQ(last, "{\"frames\":" + std::to_string(frames) + ",\"complete\":true}") << what;
  } else {
    EXPECT_NE(last.front(), '{') << what << ": an error line, not progress: " << last;
    EXPECT_GE(frames, 15 * static_cast<long>(lines.size() - 1)) << what << ": progress counted frames never written";
  }
}

ProcessResult runFigureloom(const std::string& path) {
  loomtest::ProcessOptions options;
  options.timeoutSeconds = kRunLimitSeconds;
  return loomtest::runProcess({LOOM_FIGURELOOM, path}, options);
}

TEST(DamagedVideo, EveryMutantEndsInOrder) {
  TempDir dir;
  const std::string picture = "-f lavfi -i testsrc2=size=128x96:rate=15 -frames:v 20 -threads 1 ";
  const std::vector<std::pair<std::string, std::string>> codecs = {
      {"mpeg4", "-c:v mpeg4 -bf 1 -g 8"},
      {"h264", "-c:v libx264 -bf 2 -g 8"},
      {"vp9", "-c:v libvpx-vp9 -deadline realtime -g 8"},
  };
  Damage damage(kSeed);
  int runs = 0;
  for (const auto& [codec, encoding] : codecs) {
    for (const std::string container : {"avi", "mkv", "mp4", "ts"}) {
      const std::string clip = dir.file(codec + "." + container);
      loomtest::ffmpeg(picture + encoding + " '" + clip + "'");
      const std::string bytes = loomtest::readBytes(clip);
      for (int i = 0; i < kMutantsPerClip; ++i) {
        const std::string path = dir.file("damaged-" + codec + "-" + std::to_string(i) + "." + container);
        loomtest::writeBytes(path, mutant(bytes, damage));
        expectOrderlyEnd(runFigureloom(path), path);
        if (HasFatalFailure()) return;
        ++runs;
      }
    }
  }
  EXPECT_EQ(runs, 3 * 4 * kMutantsPerClip);
}

// MPEG-4 part 2 decodes on one thread: every picture before a damaged one
// is still written, then the run ends with one error line.
TEST(DamagedVideo, Mpeg4PicturesBeforeTheDamageAreWritten) {
  TempDir dir;
  const std::string clip = dir.file("ten.m4v");
  loomtest::ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 10 -threads 1 -c:v mpeg4 -bf 0 -g 100 -f m4v '" + clip + "'");
  std::string bytes = loomtest::readBytes(clip);
  // Each picture starts with the VOP start code; the seventh is spoilt.
  const std::string startCode("\x00\x00\x01\xb6", 4);
  size_t at = 0;
  for (int picture = 0; picture < 7; ++picture) {
    at = bytes.find(startCode, picture == 0 ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos) << picture;
  }
  for (size_t i = at + 6; i < at + 30 && i < bytes.size(); ++i) bytes[i] = '\xff';
  loomtest::writeBytes(clip, bytes);

  const ProcessResult result = runFigureloom(clip);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(wholePgmFrames(result.out), 6);
  EXPECT_EQ(result.err, "The video stream could not be decoded: Invalid data found when processing input.\n");
}

// The smallest case found: one 16x16 MPEG-4 picture with a damaged byte.
// Decoded on several threads, it aborted both tools.
TEST(DamagedVideo, SmallestDamagedMpeg4PictureGivesOneErrorLine) {
  TempDir dir;
  const std::string clip = dir.file("r.m4v");
  loomtest::ffmpeg("-f lavfi -i color=c=gray:size=16x16 -frames:v 1 -c:v mpeg4 -f m4v '" + clip + "'");
  std::string bytes = loomtest::readBytes(clip);
  ASSERT_EQ(bytes.size(), 64u);
  bytes[61] = 0x4b;
  loomtest::writeBytes(clip, bytes);

  const ProcessResult figure = runFigureloom(clip);
  EXPECT_EQ(figure.signal, 0);
  EXPECT_EQ(figure.exitCode, 1);
  EXPECT_EQ(figure.out, "");
  EXPECT_EQ(figure.err, "The video stream could not be decoded: Invalid data found when processing input.\n");

  // alphaloom loads its model before it reads: a tiny one gets it there.
  loomtest::writeBytes(dir.file("tiny.onnx"), loomtest::tinyMattingModel());
  const ProcessResult compiled = loomtest::runProcess({LOOM_ALPHALOOM, "--compile", dir.file("tiny.onnx"), dir.file("tiny")});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
  const ProcessResult alpha = loomtest::runProcess({LOOM_ALPHALOOM, clip, dir.file("tiny")});
  EXPECT_EQ(alpha.signal, 0);
  EXPECT_EQ(alpha.exitCode, 1);
  EXPECT_EQ(alpha.out, "");
  EXPECT_EQ(alpha.err, figure.err);
}

}  // namespace
