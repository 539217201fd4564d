// SPDX-License-Identifier: Apache-2.0
// Person evidence for the masks: the detector's grid decoding, the region
// gating rules, the evidence memory and the detector cadence.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/vision/human_rectangles.h"
#include "platform/vision/object_tracks.h"
#include "platform/vision/person_detector.h"
#include "platform/vision/person_evidence_memory.h"
#include "platform/vision/person_region_gate.h"

namespace {

constexpr size_t kRowLength = 85;
constexpr size_t kDogClass = 16;

// A YOLOX output grid for a 64x32 input: 8x4 cells of stride 8, 4x2 of
// stride 16 and 2x1 of stride 32, all empty.
std::vector<float> emptyGrid() { return std::vector<float>((32 + 8 + 2) * kRowLength, 0.f); }

void setCell(std::vector<float>& grid, size_t row, float dx, float dy, float w, float h, float objectness,
             size_t classIndex, float classProbability) {
  float* cell = grid.data() + row * kRowLength;
  cell[0] = dx, cell[1] = dy, cell[2] = std::log(w), cell[3] = std::log(h), cell[4] = objectness;
  cell[5 + classIndex] = classProbability;
}

TEST(PersonDetector, DecodesTheGridByHand) {
  std::vector<float> grid = emptyGrid();
  // Stride 16, column 1, row 1 (row 32 + 4 + 1): centre (1.5, 1.25) x 16 =
  // (24, 20), size 2 x 4 cells = 32 x 64 network pixels; score 0.8 x 0.5.
  setCell(grid, 37, 0.5f, 0.25f, 2.f, 4.f, 0.8f, 0, 0.5f);
  // The same person seen by a stride-8 cell (column 3, row 2), less sure.
  setCell(grid, 19, 0.f, 0.5f, 4.f, 8.f, 0.7f, 0, 0.5f);
  // A dog: confident object, tiny person probability.
  setCell(grid, 0, 0.5f, 0.5f, 1.f, 1.f, 0.9f, kDogClass, 0.95f);
  grid[0 * kRowLength + 5] = 0.05f;

  // The network saw the image at half its size.
  auto people = platform::decodePersonGrid(grid.data(), 42, kRowLength, {64, 32}, 0.5, 0.3f);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_FLOAT_EQ(people[0].score, 0.4f);
  EXPECT_NEAR(people[0].box.x, 16.f, 1e-4);
  EXPECT_NEAR(people[0].box.y, -24.f, 1e-4);
  EXPECT_NEAR(people[0].box.width, 64.f, 1e-4);
  EXPECT_NEAR(people[0].box.height, 128.f, 1e-4);

  // Only the dog: no person at all.
  std::vector<float> dogOnly = emptyGrid();
  setCell(dogOnly, 0, 0.5f, 0.5f, 1.f, 1.f, 0.9f, kDogClass, 0.95f);
  EXPECT_TRUE(platform::decodePersonGrid(dogOnly.data(), 42, kRowLength, {64, 32}, 0.5, 0.3f).empty());
}

// Two blobs in a 40x20 probability map: A on the left, B on the right.
cv::Mat twoBlobs() {
  cv::Mat probability = cv::Mat::zeros(20, 40, CV_32F);
  probability(cv::Rect(2, 4, 8, 12)).setTo(0.9f);
  probability(cv::Rect(28, 4, 8, 12)).setTo(0.8f);
  return probability;
}

TEST(PersonRegionGate, KeepsOnlyRegionsTiedToAPerson) {
  struct Case {
    const char* name;
    platform::PersonEvidence evidence;
    bool keepA, keepB;
  };
  const Case cases[] = {
      {"person box over A, no face anywhere", {{cv::Rect2f(0, 0, 12, 20)}, {}}, true, false},
      {"box only touching B's edge", {{cv::Rect2f(34, 14, 10, 10)}, {}}, false, true},
      {"face at B's edge", {{}, {cv::Point2f(37.f, 3.f)}}, false, true},
      {"no evidence (an animal is no person box)", {}, false, false},
      {"box and face on empty ground", {{cv::Rect2f(14, 0, 10, 20)}, {cv::Point2f(20, 10)}}, false, false},
  };
  const cv::Mat probability = twoBlobs();
  for (const Case& c : cases) {
    platform::ProbabilityRegions regions = platform::findProbabilityRegions(probability);
    ASSERT_EQ(regions.count, 3) << c.name;
    cv::Mat kept = platform::keepRegions(probability, regions, platform::regionsWithEvidence(regions, c.evidence));
    EXPECT_EQ(kept.at<float>(10, 5) > 0.5f, c.keepA) << c.name;
    EXPECT_EQ(kept.at<float>(10, 31) > 0.5f, c.keepB) << c.name;
    EXPECT_EQ(kept.at<float>(0, 20), 0.f) << c.name;
  }
}

TEST(PersonRegionGate, UnexplainedRegionsAskTheDetectorToLook) {
  platform::ProbabilityRegions regions = platform::findProbabilityRegions(twoBlobs());
  auto explained = platform::regionsWithEvidence(regions, {{cv::Rect2f(0, 0, 12, 20)}, {}});
  EXPECT_TRUE(platform::hasUnexplainedRegion(regions, explained, 96));   // B has 96 pixels
  EXPECT_FALSE(platform::hasUnexplainedRegion(regions, explained, 97));  // too small to matter
  explained = platform::regionsWithEvidence(regions, {{cv::Rect2f(0, 0, 40, 20)}, {}});
  EXPECT_FALSE(platform::hasUnexplainedRegion(regions, explained, 1));
}

TEST(PersonEvidenceMemory, MissesKeepRecentEvidenceThenItExpires) {
  platform::PersonEvidenceMemory memory(2, 6, 0.3f);
  memory.seeObjects({{cv::Rect2f(1, 2, 3, 4), 0.8f, 0.1f}});
  memory.seeFaces({cv::Point2f(5, 6)});
  for (int frame = 0; frame <= 2; ++frame) {
    EXPECT_EQ(memory.recent().personBoxes.size(), 1u) << frame;
    EXPECT_EQ(memory.recent().faceCentres.size(), 1u) << frame;
    memory.endFrame();
    memory.seeObjects({});  // the detector found nobody
    memory.seeFaces({});
  }
  EXPECT_TRUE(memory.recent().personBoxes.empty());
  EXPECT_TRUE(memory.recent().faceCentres.empty());
}

TEST(PersonDetector, ObjectsCarryBothScoresOfTheirCell) {
  std::vector<float> grid = emptyGrid();
  // Stride 8, cell 0: a dog the detector calls "person" by a little here.
  setCell(grid, 0, 0.5f, 0.5f, 2.f, 2.f, 0.9f, 0, 0.8f);
  grid[0 * kRowLength + 5 + kDogClass] = 0.7f;
  // Stride 8, cell 6 (column 6, row 0): a dog, with a faint person score.
  setCell(grid, 6, 0.5f, 0.5f, 2.f, 2.f, 0.9f, kDogClass, 0.9f);
  grid[6 * kRowLength + 5] = 0.1f;
  // Stride 8, cell 17 (column 1, row 2): a person; a weaker neighbour cell
  // sees a bicycle on the same box, which is not a second object.
  setCell(grid, 17, 0.5f, 0.5f, 2.f, 2.f, 0.9f, 0, 0.9f);
  setCell(grid, 18, -0.5f, 0.5f, 2.f, 2.f, 0.8f, 1, 0.5f);

  auto objects = platform::decodeObjectGrid(grid.data(), 42, kRowLength, {64, 32}, 1.0, 0.3f);
  ASSERT_EQ(objects.size(), 3u);
  // Person boxes first, best first.
  EXPECT_FLOAT_EQ(objects[0].personScore, 0.81f);
  EXPECT_NEAR(objects[0].box.x, 4.f, 1e-4);
  EXPECT_FLOAT_EQ(objects[0].otherScore, 0.f);
  EXPECT_FLOAT_EQ(objects[1].personScore, 0.72f);
  EXPECT_FLOAT_EQ(objects[1].otherScore, 0.63f);
  // Then the dog no person box lies on.
  EXPECT_FLOAT_EQ(objects[2].personScore, 0.09f);
  EXPECT_FLOAT_EQ(objects[2].otherScore, 0.81f);
  EXPECT_EQ(objects[2].otherClass, static_cast<int>(kDogClass));
  EXPECT_EQ(objects[1].otherClass, static_cast<int>(kDogClass));
  EXPECT_NEAR(objects[2].box.x, 44.f, 1e-4);
}

TEST(ObjectTracks, PersonIsDecidedOverTheObjectsRecentRuns) {
  using Run = std::vector<platform::DetectedObject>;
  const cv::Rect2f here(10, 10, 20, 40), nearby(13, 11, 20, 40), elsewhere(60, 10, 20, 40);
  // Running: 14 pixels on between runs, an overlap of 0.18.
  const cv::Rect2f ran(24, 12, 20, 40), ranOn(38, 14, 20, 40);
  struct Case {
    const char* name;
    std::vector<Run> runs;  // one detector run every 3 frames
    size_t personBoxesAfter;
  };
  const Case cases[] = {
      {"an animal that is 'person' by a little on one run",
       {{{here, 0.2f, 0.8f}}, {{nearby, 0.1f, 0.7f}}, {{here, 0.7f, 0.65f}}},
       0},
      {"a person seen well once, poorly since, missed last",
       {{{here, 0.85f, 0.05f}}, {{nearby, 0.35f, 0.4f}}, {{here, 0.3f, 0.2f}}, {}},
       1},
      {"a person and, elsewhere, a dog",
       {{{here, 0.9f, 0.0f}, {elsewhere, 0.1f, 0.9f}}, {{nearby, 0.8f, 0.1f}, {elsewhere, 0.7f, 0.6f}}},
       1},
      {"never a person score worth the name", {{{here, 0.2f, 0.1f}}, {{here, 0.25f, 0.0f}}}, 0},
      {"an animal running, 'person' by a little once",
       {{{here, 0.1f, 0.8f}}, {{ran, 0.2f, 0.75f}}, {{ranOn, 0.72f, 0.66f}}},
       0},
      {"the class of long ago no longer counts",
       {{{here, 0.1f, 0.9f}}, {{here, 0.1f, 0.9f}}, {{here, 0.8f, 0.1f}}, {{here, 0.8f, 0.1f}}, {{here, 0.8f, 0.1f}}},
       1},
  };
  for (const Case& c : cases) {
    platform::ObjectTracks tracks(15, 3, 0.3f);
    for (const Run& run : c.runs) {
      tracks.see(run);
      for (int frame = 0; frame < 3; ++frame) tracks.endFrame();
    }
    EXPECT_EQ(tracks.personBoxes().size(), c.personBoxesAfter) << c.name;
  }
}

TEST(PersonEvidenceMemory, AFaceOnAnAnimalIsNoPersonEvidence) {
  const cv::Rect2f dog(0, 0, 40, 30), person(20, 0, 20, 60);
  struct Case {
    const char* name;
    std::vector<platform::DetectedObject> objects;
    size_t faces;
  };
  const Case cases[] = {
      {"a face on a dog", {{dog, 0.05f, 0.9f, static_cast<int>(kDogClass)}}, 0},
      {"a face on a dog and a person", {{dog, 0.05f, 0.9f, static_cast<int>(kDogClass)}, {person, 0.9f, 0.f}}, 1},
      {"a face on a chair", {{dog, 0.05f, 0.9f, 56}}, 1},
      {"a face on nothing found", {}, 1},
  };
  for (const Case& c : cases) {
    platform::PersonEvidenceMemory memory(15, 6, 0.3f);
    memory.seeObjects(c.objects);
    memory.seeFaces({cv::Point2f(30, 10)});
    EXPECT_EQ(memory.recent().faceCentres.size(), c.faces) << c.name;
  }
}

TEST(ObjectTracks, UnseenObjectsAreForgottenAfterTheMemory) {
  platform::ObjectTracks tracks(4, 6, 0.3f);
  tracks.see({{cv::Rect2f(0, 0, 10, 10), 0.9f, 0.f}});
  for (int frame = 0; frame < 4; ++frame) tracks.endFrame();
  EXPECT_EQ(tracks.personBoxes().size(), 1u);
  tracks.endFrame();
  EXPECT_TRUE(tracks.personBoxes().empty());
  // A box far from the last one is another object, with its own history.
  platform::ObjectTracks two(15, 6, 0.3f);
  two.see({{cv::Rect2f(0, 0, 10, 10), 0.1f, 0.9f}});
  two.see({{cv::Rect2f(50, 0, 10, 10), 0.6f, 0.5f}});
  ASSERT_EQ(two.personBoxes().size(), 1u);
  EXPECT_FLOAT_EQ(two.personBoxes()[0].x, 50.f);
}

TEST(DetectorCadence, RegularAndEarlyWhenSomethingNewAppears) {
  platform::DetectorCadence cadence(5, 2);
  std::string runs;
  // Frames 0-11; something unexplained is in view from frame 7 on.
  for (int frame = 0; frame < 12; ++frame) {
    bool run = cadence.due(frame >= 7);
    if (run) cadence.ran();
    runs += run ? 'D' : '.';
    cadence.endFrame();
  }
  EXPECT_EQ(runs, "D....D.D.D.D");
}

TEST(HumanRectangles, PersonBoxBecomesItsUpperHalf) {
  platform::NormalizedRect upper = platform::upperBodyFromPerson(cv::Rect2f(320, 90, 128, 540), 1280, 720);
  EXPECT_FLOAT_EQ(upper.x, 0.25f);
  EXPECT_FLOAT_EQ(upper.y, 0.125f);
  EXPECT_FLOAT_EQ(upper.width, 0.1f);
  EXPECT_FLOAT_EQ(upper.height, 0.375f);
  // Boxes reaching past the frame are clipped to it.
  platform::NormalizedRect edge = platform::upperBodyFromPerson(cv::Rect2f(-100, -50, 300, 400), 1280, 720);
  EXPECT_FLOAT_EQ(edge.x, 0.f);
  EXPECT_FLOAT_EQ(edge.y, 0.f);
}

}  // namespace
