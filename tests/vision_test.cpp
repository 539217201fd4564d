// SPDX-License-Identifier: Apache-2.0
// The vision services on the shipped models: mask size and person
// specificity, and the upper-body probe.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/image_ops.h"
#include "platform/media/media_service.h"
#include "platform/vision/person_segmentation.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/inference/opencv_ml_service.h"
#include "platform/vision/opencv_vision_service.h"
#include "platform/vision/vision_service.h"
#include "tests/support/segmentation.h"
#include "tests/support/fakes.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Frame n of a clip, as the tools receive it.
platform::PixelBuffer clipFrame(const std::string& path, int n) {
  // Opens the clip, reads its first track from the start and counts samples from 0. It returns the
  // image buffer of sample n, so n = 0 gives the first frame. If the clip ends before sample n, it
  // throws.
  auto media = platform::makeFfmpegMediaService();
  auto asset = media->openAsset(path);
  auto reader = asset->makeReader(0);
  reader->startReading();
  // The loop has no bound of its own. It ends only by returning at i == n or by throwing when
  // copyNextSample gives nothing.
  for (int i = 0;; ++i) {
    auto sample = reader->copyNextSample();
    if (!sample) throw std::runtime_error("clip too short");
    if (i == n) return *sample->imageBuffer;
  }
}

// Gives the mean of the first channel as a fraction of 255. A mask that is all 255 gives 1.0, and
// one with a quarter of its pixels at 255 and the rest at 0 gives 0.25.
double coverage(const cv::Mat& mask) { return cv::mean(mask)[0] / 255.0; }

// Faces are looked for on every other frame, and at once when the picture
// changes size or turn (the last ones found are in the old picture's
// coordinates).
TEST(PersonSegmentation, FacesEveryOtherFrameAndAfreshOnANewPicture) {
  platform::silenceOpenCvLogging();
  platform::PersonSegmentationEngine engine;
  // Both pictures are one flat colour, so the count follows the searches made rather than any
  // faces found.
  cv::Mat wide(360, 640, CV_8UC4, cv::Scalar(90, 120, 150, 255));
  cv::Mat tall(480, 360, CV_8UC4, cv::Scalar(90, 120, 150, 255));
  const platform::DisplayRotation turned{1, false};  // shown a quarter turn clockwise
  struct Step {
    const cv::Mat* frame;
    platform::DisplayRotation rotation;
    int searchesAfter;
  };
  // Each row gives the total of face searches expected after that frame. Frame 0 searches (1),
  // frame 1 skips (1), frame 2 searches (2) and frame 3 skips (2). The new size at frame 4 forces
  // a search (3), and the rotation change at frame 5 forces another (4). The alternation then
  // restarts, so frame 6 skips (4) and frame 7 searches (5).
  const Step steps[] = {
      {&wide, platform::DisplayRotation{}, 1},  // first frame
      {&wide, platform::DisplayRotation{}, 1},
      {&wide, platform::DisplayRotation{}, 2},
      {&wide, platform::DisplayRotation{}, 2},
      {&tall, platform::DisplayRotation{}, 3},     // new size
      {&tall, turned, 4},  // turned
      {&tall, turned, 4},
      {&tall, turned, 5},
  };
  int frame = 0;
  for (const Step& step : steps) {
    // Tags each expectation with the frame's index, so a failure names the step that broke.
    SCOPED_TRACE(frame++);
    loomtest::segmentOne(engine, *step.frame, step.rotation);
    EXPECT_EQ(engine.stageTimes().faceSearches, step.searchesAfter);
  }
}

TEST(PersonSegmentation, MaskHasTheFrameSizeForEveryAspect) {
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  auto vision = platform::makeOpenCvVisionService();
  auto handler = vision->makeSequenceRequestHandler();
  // The sizes cover landscape, portrait, odd dimensions and the degenerate 16x16 and 1x1 frames.
  // Each mask must match its frame exactly.
  for (auto [w, h] : {std::pair{1280, 720}, {720, 1280}, {640, 480}, {300, 300}, {641, 361}, {16, 16}, {1, 1}}) {
    platform::PersonSegmentationRequest request;
    platform::PersonSegmentationRequest* requests[] = {&request};
    handler->perform(requests, loomtest::bgraFrame(w, h, 30), platform::DisplayRotation{});
    // Stops the test here if there are no results, before front() is dereferenced below.
    ASSERT_TRUE(request.results && request.results->size() == 1);
    const platform::PixelBuffer& mask = *request.results->front().pixelBuffer;
    EXPECT_EQ(mask.width(), static_cast<size_t>(w));
    EXPECT_EQ(mask.height(), static_cast<size_t>(h));
    EXPECT_EQ(mask.pixelFormat(), platform::kPixelFormatOneComponent8);
  }
}

// Frames begun ahead, as figureloom runs them, give exactly the masks of
// frames segmented one at a time; and a begun frame that is let go, its
// frame then performed on its own, changes nothing before it.
TEST(PersonSegmentation, FramesBegunAheadGiveTheSameMasks) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  auto vision = platform::makeOpenCvVisionService();
  // Keeps frames begun up to `ahead` places beyond the one being performed. With ahead = 1, step 0
  // begins frames 0 and 1, and each later step begins one more. Frames are pushed in order and one
  // is popped per step, so the front is always frame i. With ahead = 0 each frame is begun just
  // before it is performed.
  auto masksOf = [&](const std::vector<platform::PixelBuffer>& frames, size_t ahead, bool dropOne) {
    auto handler = vision->makeSequenceRequestHandler();
    std::vector<std::string> masks;
    std::deque<std::unique_ptr<platform::BegunFrame>> begun;
    size_t next = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      // With 10 frames and ahead = 2, at most three begun frames wait at once. Near the end, next
      // stops at frames.size().
      for (; next < frames.size() && next <= i + ahead; ++next) {
        begun.push_back(handler->begin(frames[next], platform::DisplayRotation{}));
      }
      platform::PersonSegmentationRequest request;
      platform::PersonSegmentationRequest* requests[] = {&request};
      std::unique_ptr<platform::BegunFrame> frame = std::move(begun.front());
      begun.pop_front();
      // Destroys the begun frame 3 unperformed, then segments the same pixels directly from the
      // buffer.
      if (dropOne && i == 3) {
        frame.reset();
        handler->perform(requests, frames[i], platform::DisplayRotation{});
      } else {
        handler->perform(requests, std::move(frame));
      }
      const platform::PixelBuffer& mask = *request.results->front().pixelBuffer;
      // The buffer is locked before baseAddress is read and unlocked after. Exactly width bytes
      // are copied from each row, so padding beyond width in bytesPerRow is left out of the
      // comparison.
      mask.lockReadOnly();
      std::string bytes;
      for (size_t row = 0; row < mask.height(); ++row) {
        bytes.append(reinterpret_cast<const char*>(mask.baseAddress() + row * mask.bytesPerRow()), mask.width());
      }
      mask.unlockReadOnly();
      masks.push_back(std::move(bytes));
    }
    return masks;
  };
  // A general scene (person detector, missed-person crops) and a close-up.
  for (const char* clip : {"truth/t13_davis_parkour/t13_davis_parkour__720p.mp4", "people/p02_headpose_male__720p.mp4"}) {
    SCOPED_TRACE(clip);
    std::vector<platform::PixelBuffer> frames;
    // Each call reopens the clip and decodes from the start, so frame n costs n + 1 decodes.
    for (int n = 0; n < 10; ++n) frames.push_back(clipFrame((*shared / "footage" / clip).string(), n));
    // The reference run segments each frame right after beginning it, with none begun ahead.
    const std::vector<std::string> oneAtATime = masksOf(frames, 0, false);
    EXPECT_EQ(masksOf(frames, 1, false), oneAtATime);
    EXPECT_EQ(masksOf(frames, 2, false), oneAtATime);
    const std::vector<std::string> dropped = masksOf(frames, 1, true);
    // Checks the sizes match first, so the indexing below stays in range.
    ASSERT_EQ(dropped.size(), oneAtATime.size());
    // Up to the frame let go, nothing differs.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(dropped[i], oneAtATime[i]) << i;
  }
}

TEST(PersonSegmentation, FindsPeopleAndNothingElse) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  const fs::path footage = *shared / "footage";
  struct Case { std::string clip; std::string truth; double minimumIoU; };
  const Case people[] = {
      {"truth/t01_coco_000785_skier__720p.mp4", "truth/t01_coco_000785_skier_mask_720p.png", 0.75},
      {"truth/t09_easyportrait_a__native.mp4", "truth/t09_easyportrait_a_mask_native.png", 0.9},
      {"truth/t13_davis_parkour/t13_davis_parkour__720p.mp4", "truth/t13_davis_parkour/mask_720p/00000.png", 0.6},
  };
  for (const Case& c : people) {
    platform::PersonSegmentationEngine engine;
    cv::Mat mask = loomtest::segmentOne(engine, platform::bgraView(clipFrame((footage / c.clip).string(), 0)));
    cv::Mat truth = cv::imread((footage / c.truth).string(), cv::IMREAD_GRAYSCALE);
    // Both masks are cut at 128 into binary masks. IoU is the overlap divided by the union, so 800
    // shared pixels in a union of 1000 gives 0.8.
    cv::Mat p = mask >= 128, t = truth >= 128;
    double iou = static_cast<double>(cv::countNonZero(p & t)) / cv::countNonZero(p | t);
    EXPECT_GE(iou, c.minimumIoU) << c.clip;
  }
  for (const char* clip : {"nopeople/n13_cat__native.mp4", "nopeople/n13_cat__720p.mp4", "nopeople/n12_coffee_cup__720p.mp4",
                           "nopeople/n02_fruit_vegetables_belt__720p.mp4"}) {
    platform::PersonSegmentationEngine engine;
    // Frame 45 of each clip without people must stay almost empty. A coverage of 0.002 on 1280x720
    // allows about 1843 fully set pixels.
    cv::Mat mask = loomtest::segmentOne(engine, platform::bgraView(clipFrame((footage / clip).string(), 45)));
    EXPECT_LE(coverage(mask), 0.002) << clip;
  }
}

TEST(HumanRectangles, UpperBodiesWithConfidence) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  auto vision = platform::makeOpenCvVisionService();
  // Runs upper-body detection on frame 0 and checks every observation. Its confidence must lie in
  // [0, 1], it must be flagged upper-body, and its box must stay within the normalised width. The
  // 1.0001 bound leaves room for float rounding. Returns the highest confidence, or 0 when nothing
  // is found.
  auto best = [&](const std::string& clip) {
    platform::PixelBuffer frame = clipFrame((*shared / "footage" / clip).string(), 0);
    platform::DetectHumanRectanglesRequest request;
    request.upperBodyOnly = true;
    platform::DetectHumanRectanglesRequest* requests[] = {&request};
    vision->makeImageRequestHandler(frame, platform::DisplayRotation{})->perform(requests);
    float top = 0;
    for (const auto& observation : request.results.value()) {
      EXPECT_GE(observation.confidence, 0.f);
      EXPECT_LE(observation.confidence, 1.f);
      EXPECT_TRUE(observation.upperBodyOnly);
      EXPECT_GE(observation.boundingBox.x, 0.f);
      EXPECT_LE(observation.boundingBox.x + observation.boundingBox.width, 1.0001f);
      top = std::max(top, observation.confidence);
    }
    return top;
  };
  // A best confidence of 0.3 is the line drawn between the clips with people and those without.
  EXPECT_GE(best("people/p16_astronaut_portrait__720p.mp4"), 0.3f);
  EXPECT_GE(best("people/p02_headpose_male__720p.mp4"), 0.3f);
  EXPECT_LT(best("nopeople/n12_coffee_cup__720p.mp4"), 0.3f);
  EXPECT_LT(best("nopeople/n13_cat__720p.mp4"), 0.3f);
}

}  // namespace
