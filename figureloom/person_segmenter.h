// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

#include "platform/core/orientation.h"
#include "platform/media/media_service.h"
#include "platform/vision/vision_service.h"

namespace figureloom {

// One segmentation request (accurate, 8-bit masks) and one sequence handler
// that serve every frame of the run.
class PersonSegmenter {
 public:
  explicit PersonSegmenter(platform::VisionService& vision);

  // Starts a frame's segmentation; frames are begun and segmented in the
  // same order. rotation: how the frame is shown.
  std::unique_ptr<platform::BegunFrame> begin(const platform::PixelBuffer& frame, platform::DisplayRotation rotation);
  // The mask of the first observation of a begun frame. Throws the
  // platform's error, or the tool's error code 4 when no mask came back.
  platform::PixelBuffer segment(std::unique_ptr<platform::BegunFrame> frame);

 private:
  platform::PersonSegmentationRequest request_;
  std::unique_ptr<platform::SequenceRequestHandler> handler_;
};

// Begins a read frame's segmentation; a frame without an image gets none
// and is refused when its turn comes.
std::function<std::unique_ptr<platform::BegunFrame>(const platform::Sample&)> beginSegmentation(
    PersonSegmenter& segmenter);

}  // namespace figureloom
