// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_evidence_memory.h"

#include <algorithm>

namespace platform {

template <typename T>
void PersonEvidenceMemory::see(Recent<T>& recent, std::vector<T> items) {
  if (items.empty()) return;  // a miss keeps what was seen before
  recent.items = std::move(items);
  recent.age = 0;
}

void PersonEvidenceMemory::seeFaces(std::vector<cv::Point2f> centres) { see(faces_, std::move(centres)); }


PersonEvidence PersonEvidenceMemory::recent() const {
  PersonEvidence evidence;
  evidence.personBoxes = objects_.personBoxes();
  if (faces_.age > memoryFrames_) return evidence;
  // The face detector answers to animal faces too: a face on an object the
  // detector calls an animal, and on no person, is the animal's.
  const std::vector<cv::Rect2f> animals = objects_.animalBoxes();
  auto inside = [](const std::vector<cv::Rect2f>& boxes, const cv::Point2f& point) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const cv::Rect2f& box) { return box.contains(point); });
  };
  for (const cv::Point2f& face : faces_.items) {
    if (!inside(animals, face) || inside(evidence.personBoxes, face)) evidence.faceCentres.push_back(face);
  }
  return evidence;
}

void PersonEvidenceMemory::endFrame() {
  ++faces_.age;
  objects_.endFrame();
}

}  // namespace platform
