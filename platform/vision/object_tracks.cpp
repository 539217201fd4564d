// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/object_tracks.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace platform {

namespace {

// Two boxes of consecutive runs overlapping by at least this (intersection
// over union) are one object. Runs are 2 to 5 frames apart: a person or an
// animal crossing the frame in a second still overlaps itself by more.
constexpr float kSameObjectOverlap = 0.3f;

float overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float shared = (a & b).area();
  return shared <= 0 ? 0.f : shared / (a.area() + b.area() - shared);
}

// An object that moved too fast to overlap itself enough (an animal running
// across, a few frames between runs) is still the same one when its centre
// stayed within half the diagonal of its last box and its size within a
// factor of two. Closer is better: the result is a distance, or a negative
// number when the two are not one object.
float nearness(const cv::Rect2f& last, const cv::Rect2f& now) {
  const float ratio = now.area() / std::max(last.area(), 1e-6f);
  if (ratio < 0.5f || ratio > 2.f) return -1.f;
  const cv::Point2f moved = (now.tl() + now.br()) * 0.5f - (last.tl() + last.br()) * 0.5f;
  const float distance = std::hypot(moved.x, moved.y);
  return distance <= 0.5f * std::hypot(last.width, last.height) ? distance : -1.f;
}

}  // namespace

bool ObjectTracks::Track::isPerson(float personScore) const {
  float person = 0, other = 0, bestPerson = 0;
  for (const DetectedObject& seen : history) {
    person += seen.personScore;
    other += seen.otherScore;
    bestPerson = std::max(bestPerson, seen.personScore);
  }
  return bestPerson >= personScore && person > other;
}

void ObjectTracks::see(const std::vector<DetectedObject>& objects) {
  // Pairs of a track and an object, best overlap first, each used once.
  std::vector<std::tuple<float, size_t, size_t>> pairs;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    for (size_t o = 0; o < objects.size(); ++o) {
      const float shared = overlap(tracks_[t].box, objects[o].box);
      if (shared >= kSameObjectOverlap) pairs.emplace_back(shared, t, o);
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::vector<bool> trackTaken(tracks_.size(), false), objectTaken(objects.size(), false);
  auto follow = [&](Track& track, const DetectedObject& object) {
    track.box = object.box;
    track.framesUnseen = 0;
    track.history.push_back(object);
    while (track.history.size() > historyRuns_) track.history.pop_front();
  };
  for (const auto& [shared, t, o] : pairs) {
    if (trackTaken[t] || objectTaken[o]) continue;
    trackTaken[t] = objectTaken[o] = true;
    follow(tracks_[t], objects[o]);
  }
  // Then what is left, by how near the centres stayed, nearest first.
  pairs.clear();
  for (size_t t = 0; t < tracks_.size(); ++t) {
    for (size_t o = 0; o < objects.size(); ++o) {
      if (trackTaken[t] || objectTaken[o]) continue;
      const float distance = nearness(tracks_[t].box, objects[o].box);
      if (distance >= 0) pairs.emplace_back(distance, t, o);
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  for (const auto& [distance, t, o] : pairs) {
    if (trackTaken[t] || objectTaken[o]) continue;
    trackTaken[t] = objectTaken[o] = true;
    follow(tracks_[t], objects[o]);
  }
  for (size_t o = 0; o < objects.size(); ++o) {
    if (objectTaken[o]) continue;
    tracks_.emplace_back();
    follow(tracks_.back(), objects[o]);
  }
}

int ObjectTracks::Track::otherClass() const {
  const DetectedObject* strongest = nullptr;
  for (const DetectedObject& seen : history) {
    if (!strongest || seen.otherScore > strongest->otherScore) strongest = &seen;
  }
  return strongest ? strongest->otherClass : -1;
}

std::vector<cv::Rect2f> ObjectTracks::animalBoxes() const {
  std::vector<cv::Rect2f> boxes;
  for (const Track& track : tracks_) {
    if (!track.isPerson(personScore_) && isAnimalClass(track.otherClass())) boxes.push_back(track.box);
  }
  return boxes;
}

std::vector<cv::Rect2f> ObjectTracks::personBoxes() const {
  std::vector<cv::Rect2f> boxes;
  for (const Track& track : tracks_) {
    if (track.framesUnseen <= memoryFrames_ && track.isPerson(personScore_)) boxes.push_back(track.box);
  }
  return boxes;
}

void ObjectTracks::endFrame() {
  for (Track& track : tracks_) ++track.framesUnseen;
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const Track& track) { return track.framesUnseen > memoryFrames_; }),
                tracks_.end());
}

}  // namespace platform
