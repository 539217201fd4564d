// SPDX-License-Identifier: Apache-2.0
#pragma once

// The vision service: person masks for consecutive frames of one video
// (a sequence handler, which may carry state from frame to frame and may
// begin frames ahead), and people found in one picture (an image handler).
// It promises masks at each frame's stored size and orientation; requests
// look at pictures the way they are shown; failures are platform errors in
// one line. Backend: OpenCV DNN and the shipped networks
// (opencv_vision_service.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/orientation.h"
#include "platform/core/pixel_buffer.h"

namespace platform {

// Codes of errors in the vision domain.
enum VisionErrorCode : long {
  kVisionFrameNotBgra = 1,
  kVisionImageNotBgra = 2,
  kVisionModelNotLoaded = 3,
  kVisionRequestFailed = 4,
};

// ---- Person segmentation: one mask per frame of a sequence ----

struct PixelBufferObservation {
  std::optional<PixelBuffer> pixelBuffer;
};

// Asks for one 8-bit person mask (0 no person, 255 person) per frame, at
// the frame's own size.
struct PersonSegmentationRequest {
  // Filled by perform: none when the request produced no result list.
  std::optional<std::vector<PixelBufferObservation>> results;
};

// A frame whose requests a sequence handler has begun to work on ahead of
// their perform. It holds the frame (its pixels stay alive with it) and the
// work started on it; it is nothing more to its holder.
class BegunFrame {
 public:
  virtual ~BegunFrame() = default;
};

// Runs requests over consecutive frames of one video; it may carry state
// from frame to frame. Throws platform::Error when a request fails.
//
// Frames may be begun ahead so that their work overlaps the performs of
// earlier frames: begin starts a frame's work and hands the frame back as a
// BegunFrame, which the caller keeps, in order with the others it has begun,
// until its turn; perform(requests, begun) then finishes it. The caller's
// list is the only list of frames in flight: the handler keeps none. Results
// are exactly what perform(requests, frame, rotation) would give, as long
// as frames are performed in the order they were begun; a begun frame that
// is let go without perform is dropped.
class SequenceRequestHandler {
 public:
  virtual ~SequenceRequestHandler() = default;
  virtual void perform(std::span<PersonSegmentationRequest* const> requests, const PixelBuffer& frame,
                       DisplayRotation rotation) = 0;
  // Never throws: anything that goes wrong is reported by that frame's perform.
  virtual std::unique_ptr<BegunFrame> begin(const PixelBuffer& frame, DisplayRotation rotation) = 0;
  virtual void perform(std::span<PersonSegmentationRequest* const> requests, std::unique_ptr<BegunFrame> frame) = 0;
};

// ---- Human rectangles: people found in one image ----

struct NormalizedRect {
  float x = 0, y = 0, width = 0, height = 0;  // fractions of the image, origin top left
};

struct HumanObservation {
  float confidence = 0;  // in [0, 1]
  NormalizedRect boundingBox;
  bool upperBodyOnly = true;
};

struct DetectHumanRectanglesRequest {
  bool upperBodyOnly = false;
  std::optional<std::vector<HumanObservation>> results;
};

// Runs requests on one image. Throws platform::Error when a request fails.
class ImageRequestHandler {
 public:
  virtual ~ImageRequestHandler() = default;
  virtual void perform(std::span<DetectHumanRectanglesRequest* const> requests) = 0;
};

// The vision services of the tools, on OpenCV DNN and the shipped models.
class VisionService {
 public:
  virtual ~VisionService() = default;
  virtual std::unique_ptr<SequenceRequestHandler> makeSequenceRequestHandler() = 0;
  // rotation: how the image is shown; the request looks at
  // the picture upright, and rectangles refer to the upright picture.
  virtual std::unique_ptr<ImageRequestHandler> makeImageRequestHandler(const PixelBuffer& image,
                                                                       DisplayRotation rotation) = 0;
};

}  // namespace platform
