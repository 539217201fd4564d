// SPDX-License-Identifier: Apache-2.0
// Video stored sideways with rotation metadata, as phones write it: the
// media layer reports how the track is shown, and the masks of a sideways
// clip match, turned back, those of the same picture stored upright.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <opencv2/imgproc.hpp>

#include "platform/imaging/image_ops.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/imaging/orient.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/vision/person_segmentation.h"
#include "tests/support/segmentation.h"
#include "tests/support/fixtures.h"

namespace {

using loomtest::TempDir;

// Writes the display matrix [a b 0; c d 0; 0 0 1] (a..d in 16.16 fixed
// point) into the first track header of an MP4 file, the way phones record
// that a picture is to be turned when shown.
void setDisplayMatrix(const std::string& path, int a, int b, int c, int d) {
  // Reads the whole file, finds the first "tkhd" box type and patches the matrix in place, so the
  // file length is unchanged when it is written back.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t tkhd = bytes.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  ASSERT_EQ(bytes[tkhd + 4], 0) << "version 0 track header";
  // The version 0 fields before the matrix take 40 bytes after the 4-byte version and flags: two
  // times, track ID, reserved, duration, reserved, layer, group, volume and reserved.
  const size_t matrix = tkhd + 4 + 40;
  auto put = [&](size_t index, int32_t value) {
    // Stores each entry big-endian, most significant byte first. The matrix's nine entries are 4
    // bytes each, row by row.
    for (int i = 0; i < 4; ++i) bytes[matrix + index * 4 + i] = static_cast<char>((static_cast<uint32_t>(value) >> (24 - 8 * i)) & 0xFF);
  };
  // Entries 0, 1, 3 and 4 are a, b, c and d. Scaling by 65536 puts each integer into 16.16 form,
  // so -1 becomes 0xFFFF0000. The other entries stay as the encoder wrote them.
  put(0, a * 65536), put(1, b * 65536), put(3, c * 65536), put(4, d * 65536);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Decoded {
  platform::DisplayRotation rotation;
  std::vector<cv::Mat> frames;  // BGRA copies
};

Decoded decode(const std::string& path) {
  platform::silenceFfmpegLogging();
  auto media = platform::makeFfmpegMediaService();
  auto reader = media->openAsset(path)->makeReader(0);
  EXPECT_TRUE(reader->startReading());
  Decoded decoded;
  // The condition declares the sample, so the loop stops at the first empty one. The flag is
  // cleared only after the first pass.
  for (bool first = true; auto sample = reader->copyNextSample(); first = false) {
    // Every frame of a track is shown the same way.
    if (first) decoded.rotation = sample->displayRotation;
    EXPECT_EQ(sample->displayRotation, decoded.rotation);
    decoded.frames.push_back(platform::bgraView(*sample->imageBuffer).clone());
  }
  return decoded;
}

TEST(Rotation, ReportedFromTheDisplayMatrix) {
  TempDir dir;
  struct Case { const char* name; int a, b, c, d; platform::DisplayRotation expected; };
  // Each matrix maps to quarter turns clockwise plus a mirror flag. Each clip is 64×32 with 3
  // frames, and each case gets its own file name from its index.
  const Case cases[] = {
      {"upright", 1, 0, 0, 1, {0, false}},
      {"quarter turn clockwise", 0, 1, -1, 0, {1, false}},
      {"half turn", -1, 0, 0, -1, {2, false}},
      {"quarter turn anticlockwise", 0, -1, 1, 0, {3, false}},
      {"mirrored", -1, 0, 0, 1, {0, true}},
  };
  for (const Case& c : cases) {
    std::string clip = loomtest::testPatternClip(dir, std::string("rot_") + std::to_string(&c - cases), 64, 32, 3);
    setDisplayMatrix(clip, c.a, c.b, c.c, c.d);
    Decoded decoded = decode(clip);
    EXPECT_EQ(decoded.rotation, c.expected) << c.name;
    ASSERT_EQ(decoded.frames.size(), 3u) << c.name;
    EXPECT_EQ(decoded.frames[0].size(), cv::Size(64, 32)) << c.name << ": frames stay as stored";
  }
}

TEST(Rotation, TurningUprightAndBackIsExact) {
  // Each of the 15 pixels holds its own index, so any pixel out of place after a round trip shows
  // in the norm.
  cv::Mat stored(3, 5, CV_8UC1);
  for (int i = 0; i < 15; ++i) stored.data[i] = static_cast<uint8_t>(i);
  // Covers all eight orientations: four turns, each with and without mirroring.
  for (int turns = 0; turns < 4; ++turns) {
    for (bool mirrored : {false, true}) {
      const platform::DisplayRotation rotation{turns, mirrored};
      cv::Mat upright = platform::turnUpright(stored, rotation);
      EXPECT_EQ(upright.size(), platform::uprightSize(stored.size(), rotation)) << turns << mirrored;
      EXPECT_EQ(cv::norm(platform::turnToStored(upright, rotation), stored, cv::NORM_INF), 0) << turns << mirrored;
    }
  }
  // A quarter turn clockwise: the stored top row becomes the right-hand column.
  cv::Mat upright = platform::turnUpright(stored, {1, false});
  // Stored is 3 rows by 5 columns, so the turned picture is 5 rows by 3 columns, and the stored
  // top-left pixel lands at row 0, column 2.
  EXPECT_EQ(upright.at<uint8_t>(0, 2), stored.at<uint8_t>(0, 0));
}

TEST(Rotation, ARectangleTurnsBackWithItsPicture) {
  const cv::Size upright(7, 4);
  const cv::Rect rect(1, 2, 3, 1);
  cv::Mat marked(upright, CV_8UC1, cv::Scalar(0));
  marked(rect).setTo(255);
  for (int turns = 0; turns < 4; ++turns) {
    for (bool mirrored : {false, true}) {
      const platform::DisplayRotation rotation{turns, mirrored};
      // The marked 3×1 rectangle, turned with the picture, gives as the bounding box of its
      // nonzero pixels the place where rectToStored must put it.
      const cv::Mat stored = platform::turnToStored(marked, rotation);
      EXPECT_EQ(platform::rectToStored(rect, upright, rotation), cv::boundingRect(stored)) << turns << mirrored;
    }
  }
}

// Thresholds both masks at 128 and divides the shared pixels by the united ones. Two empty masks
// count as a full match.
double intersectionOverUnion(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat p = a >= 128, t = b >= 128;
  const double united = cv::countNonZero(p | t);
  return united == 0 ? 1.0 : cv::countNonZero(p & t) / united;
}

TEST(Rotation, SidewaysMaskTurnedBackMatchesTheUprightMask) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  platform::silenceOpenCvLogging();
  TempDir dir;
  const std::string photo = (*shared / "footage/truth/t09_easyportrait_a__image.png").string();
  const std::string upright = dir.file("upright.mp4"), sideways = dir.file("sideways.mp4");
  const std::string encode = " -frames:v 3 -pix_fmt yuv420p -c:v libx264 -crf 12 ";
  // The even scale keeps both sides divisible by two, which yuv420p needs. The looped picture
  // gives three frames, nearly lossless at crf 12.
  loomtest::ffmpeg("-loop 1 -i '" + photo + "' -vf 'scale=trunc(iw/2)*2:trunc(ih/2)*2'" + encode + "'" + upright + "'");
  // Stored a quarter turn anticlockwise; players turn it back clockwise.
  loomtest::ffmpeg("-loop 1 -i '" + photo + "' -vf 'scale=trunc(iw/2)*2:trunc(ih/2)*2,transpose=2'" + encode + "'" +
                   sideways + "'");
  // Uses the matrix of the quarter-turn-clockwise case above, so players turn the stored picture
  // back upright.
  setDisplayMatrix(sideways, 0, 1, -1, 0);

  Decoded straight = decode(upright), turned = decode(sideways);
  ASSERT_EQ(turned.rotation, (platform::DisplayRotation{1, false}));
  // Uses one engine per clip, each fed only its own clip's frames in order.
  platform::PersonSegmentationEngine straightEngine, turnedEngine;
  for (size_t i = 0; i < straight.frames.size(); ++i) {
    cv::Mat expected = loomtest::segmentOne(straightEngine, straight.frames[i]);
    const platform::DisplayRotation rotation = turned.rotation;
    cv::Mat mask = loomtest::segmentOne(turnedEngine, turned.frames[i], rotation);
    ASSERT_EQ(mask.size(), turned.frames[i].size()) << "the mask stays as stored";
    // The 0.97 bound leaves room for differences between the two separately encoded clips.
    EXPECT_GE(intersectionOverUnion(platform::turnUpright(mask, rotation), expected), 0.97) << i;
  }
}

}  // namespace
