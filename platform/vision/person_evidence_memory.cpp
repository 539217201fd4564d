// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/person_evidence_memory.h"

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
  if (faces_.age <= memoryFrames_) evidence.faceCentres = faces_.items;
  evidence.personBoxes = objects_.personBoxes();
  return evidence;
}

void PersonEvidenceMemory::endFrame() {
  ++faces_.age;
  objects_.endFrame();
}

}  // namespace platform
