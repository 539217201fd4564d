// SPDX-License-Identifier: Apache-2.0
// When the body network runs and what the frames between its runs take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/vision/body_crop_schedule.h"

namespace {

using platform::BodyCropAnswer;
using platform::BodyCropSchedule;

// A textured picture (so the flow has something to follow) with a bright
// block, the "person", at column x.
cv::Mat pictureWithPersonAt(int x) {
  cv::Mat grey(180, 320, CV_8U);
  cv::RNG rng(5);
  rng.fill(grey, cv::RNG::UNIFORM, 40, 200);
  cv::GaussianBlur(grey, grey, {7, 7}, 0);
  cv::rectangle(grey, cv::Rect(x, 40, 40, 100), cv::Scalar::all(240), cv::FILLED);
  cv::Mat picture;
  cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  return picture;
}

TEST(BodyCropSchedule, ChoosesFromTheEvidenceOfAFixedNumberOfFramesBack) {
  BodyCropSchedule schedule(1, 5, 0.02f, 3);
  for (uint64_t frame = 1; frame <= 6; ++frame) {
    schedule.rememberEvidence(frame, {cv::Rect2f(static_cast<float>(frame), 0, 10, 10)});
  }
  EXPECT_TRUE(schedule.evidenceFor(3).empty());   // nothing three frames back yet
  EXPECT_EQ(schedule.evidenceFor(7).at(0).x, 4.f);  // frame 4's, however far finishing has got
  EXPECT_EQ(schedule.evidenceFor(9).at(0).x, 6.f);

  // What was found before the first frame finished serves the first frames.
  BodyCropSchedule started(1, 5, 0.02f, 3);
  started.rememberEvidence(0, {cv::Rect2f(40, 0, 10, 10)});
  for (uint64_t frame = 1; frame <= 3; ++frame) EXPECT_EQ(started.evidenceFor(frame).at(0).x, 40.f);
  EXPECT_TRUE(started.evidenceFor(4).empty());
}

TEST(BodyCropSchedule, RunsAgainOnlyWherePeopleMoved) {
  const cv::Size work(320, 180);
  const std::vector<cv::Rect2f> people{{96, 36, 48, 108}};
  struct Case {
    const char* what;
    int minInterval;
    std::vector<int> personAt;     // the block's column, frame by frame
    std::string expected;          // R: runs, c: carries the last run's answers
  };
  const Case cases[] = {
      {"a still person: a run every fifth frame at least", 1, {100, 100, 100, 100, 100, 100, 100}, "RccccRc"},
      {"a moving person: a run on every frame", 1, {100, 108, 116, 124, 132}, "RRRRR"},
      {"a moving person, runs two frames apart", 2, {100, 108, 116, 124, 132}, "RcRcR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BodyCropSchedule schedule(c.minInterval, 5, 0.02f, 3);
    std::string plans;
    for (int x : c.personAt) {
      const BodyCropSchedule::Plan plan = schedule.plan(people, pictureWithPersonAt(x), work);
      plans += plan.runs ? 'R' : plan.carries() ? 'c' : '-';
    }
    EXPECT_EQ(plans, c.expected);
  }
  BodyCropSchedule schedule(1, 5, 0.02f, 3);
  EXPECT_FALSE(schedule.plan({}, pictureWithPersonAt(100), work).runs);  // nobody to look at
}

TEST(BodyCropSchedule, ACarriedAnswerMovesWithThePicture) {
  const cv::Size work(320, 180);
  const std::vector<cv::Rect2f> people{{96, 36, 48, 108}};
  BodyCropSchedule schedule(1, 5, 0.02f, 3);
  cv::Mat still = pictureWithPersonAt(100);
  const BodyCropSchedule::Plan first = schedule.plan(people, still, work);
  ASSERT_TRUE(first.runs);
  const BodyCropAnswer answer{people[0], {80, 20, 80, 80}, cv::Mat(256, 256, CV_32F, cv::Scalar(1)), {}};
  EXPECT_EQ(schedule.answersFor(first, {answer}).size(), 1u);

  // The camera pans by two pixels: the picture matches once moved.
  cv::Mat panned;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 2, 0, 1, 0);
  cv::warpAffine(still, panned, shift, still.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const BodyCropSchedule::Plan next = schedule.plan(people, panned, work);
  ASSERT_TRUE(next.carries());
  const std::vector<BodyCropAnswer> moved = schedule.answersFor(next, {});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved[0].square.x, 82, 1.0);
  EXPECT_NEAR(moved[0].square.y, 20, 1.0);
  EXPECT_NEAR(moved[0].box.x, 98, 1.0);
  // The flow explains the whole box: the moved answer holds all over it.
  EXPECT_TRUE(moved[0].holds.empty());
}

TEST(BodyCropSchedule, DropsACarriedAnswerWhereThePictureChanged) {
  const cv::Size work(320, 180);
  const std::vector<cv::Rect2f> people{{96, 36, 48, 108}};
  BodyCropSchedule schedule(2, 5, 0.02f, 3);
  const BodyCropSchedule::Plan first = schedule.plan(people, pictureWithPersonAt(100), work);
  ASSERT_TRUE(first.runs);
  schedule.answersFor(first, {{people[0], {80, 20, 80, 80}, cv::Mat(256, 256, CV_32F, cv::Scalar(1)), {}}});
  // A cut: another picture altogether, too soon for another run.
  cv::Mat other(180, 320, CV_8UC3);
  cv::RNG(9).fill(other, cv::RNG::UNIFORM, 0, 255);
  const BodyCropSchedule::Plan next = schedule.plan(people, other, work);
  ASSERT_TRUE(next.carries());
  EXPECT_TRUE(schedule.answersFor(next, {}).empty());
}

}  // namespace
