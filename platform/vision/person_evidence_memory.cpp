// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_evidence_memory.h"

#include <algorithm>

namespace platform {

template <typename T>
void PersonEvidenceMemory::see(Recent<T>& recent, std::vector<T> items) {
  // A frame with no faces leaves age running, so the last faces still count until they age out.
  if (items.empty()) return;  // a miss keeps what was seen before
  recent.items = std::move(items);
  // Age 0 is this frame; with memoryFrames_ 15, faces stay through 15 endFrame calls and drop on
  // the 16th.
  recent.age = 0;
}

void PersonEvidenceMemory::seeFaces(std::vector<cv::Point2f> centres) { see(faces_, std::move(centres)); }


PersonEvidence PersonEvidenceMemory::recent() const {
  PersonEvidence evidence;
  evidence.personBoxes = objects_.personBoxes();
  // Faces are filtered against the tracks as they stand at each call, so a later detector run can
  // change which stored faces count.
  if (faces_.age <= memoryFrames_) evidence.faceCentres = personFaces(faces_.items);
  return evidence;
}

std::vector<cv::Point2f> PersonEvidenceMemory::personFaces(const std::vector<cv::Point2f>& centres) const {
  const std::vector<cv::Rect2f> animals = objects_.animalBoxes(), people = objects_.personBoxes();
  auto inside = [](const std::vector<cv::Rect2f>& boxes, const cv::Point2f& point) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const cv::Rect2f& box) { return box.contains(point); });
  };
  std::vector<cv::Point2f> kept;
  for (const cv::Point2f& face : centres) {
    // A face is dropped only when it lies in some animal box and in no person box.
    if (!inside(animals, face) || inside(people, face)) kept.push_back(face);
  }
  return kept;
}

void PersonEvidenceMemory::endFrame() {
  ++faces_.age;
  objects_.endFrame();
}

}  // namespace platform
