// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/vision/vision_service.h"

namespace platform {

// The vision service on OpenCV DNN and the shipped models: person
// segmentation for video, and people found through their faces.
std::unique_ptr<VisionService> makeOpenCvVisionService();

class PersonSegmentationEngine;
// The service's segmentation handler over an engine the caller owns (and
// keeps alive longer), so that the caller can read the engine's stage
// times; the service's own handlers own theirs.
std::unique_ptr<SequenceRequestHandler> makeSegmentationHandler(PersonSegmentationEngine& engine);

}  // namespace platform
