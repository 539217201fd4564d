// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/opencv_vision_service.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/core/error.h"
#include "platform/vision/human_rectangles.h"
#include "platform/imaging/image_ops.h"
#include "platform/files/shipped_files.h"
#include "platform/vision/shipped_models.h"
#include "platform/vision/person_segmentation.h"

namespace platform {

namespace {

class SegmentationSequenceHandler final : public SequenceRequestHandler {
 public:
  // owned_ is declared before engine_, so it is set first and engine_ can bind to the engine it
  // now holds; swapping the two fields would bind engine_ to an empty pointer.
  explicit SegmentationSequenceHandler(std::unique_ptr<PersonSegmentationEngine> owned)
      : owned_(std::move(owned)), engine_(*owned_) {}
  // Borrows the caller's engine: owned_ stays empty, and the engine must outlive this handler.
  explicit SegmentationSequenceHandler(PersonSegmentationEngine& engine) : engine_(engine) {}

  void perform(std::span<PersonSegmentationRequest* const> requests, const PixelBuffer& frame,
               DisplayRotation rotation) override {
    // The one-step form is begin followed at once by the two-step perform, so both paths share the
    // same checks and errors.
    perform(requests, begin(frame, rotation));
  }

  std::unique_ptr<BegunFrame> begin(const PixelBuffer& frame, DisplayRotation rotation) override {
    // The begun frame holds the frame's buffer, because finishInto reads the pixels again when
    // perform runs.
    auto begun = std::make_unique<EngineFrame>(frame);
    // A frame perform would refuse is not begun; perform says why.
    if (frame.pixelFormat() == kPixelFormat32BGRA) begun->work.emplace(engine_.begin(bgraView(frame), rotation));
    // A frame that is not 32BGRA is still returned, with work left empty, so that perform can
    // throw the format error.
    return begun;
  }

  void perform(std::span<PersonSegmentationRequest* const> requests, std::unique_ptr<BegunFrame> frame) override {
    // Results are cleared first, so after any throw below no request holds an earlier frame's
    // mask.
    for (PersonSegmentationRequest* request : requests) request->results.reset();
    // Only frames begun by this handler class carry an EngineFrame.
    auto* begun = dynamic_cast<EngineFrame*>(frame.get());
    if (!begun) throw std::logic_error("A frame begun by another handler.");
    if (!begun->work) {
      throw Error(kVisionErrorDomain, kVisionFrameNotBgra, "Person segmentation needs 32BGRA frames.");
    }
    // One mask per frame, whatever the number of requests: the engine's
    // memory of earlier frames must see each frame once.
    if (requests.empty()) return;
    const PixelBuffer& pixels = begun->frame;
    // The mask is allocated at the frame's width and height, and the cv::Mat header wraps its
    // memory with bytesPerRow as the step, so the engine writes straight into the buffer.
    PixelBuffer image = PixelBuffer::allocate(pixels.width(), pixels.height(), kPixelFormatOneComponent8);
    cv::Mat mask(static_cast<int>(image.height()), static_cast<int>(image.width()), CV_8UC1, image.mutableData(),
                 image.bytesPerRow());
    try {
      // The begun work is moved into the engine, so a frame can be finished only once.
      engine_.finishInto(std::move(*begun->work), bgraView(pixels), mask);
    } catch (const cv::Exception& e) {
      // OpenCV failures become vision errors, with OpenCV's message made into one sentence.
      throw Error(kVisionErrorDomain, kVisionRequestFailed, oneLineSentence("Person segmentation failed: " + e.err));
    }
    // Every request gets a one-element list holding the same mask image.
    for (PersonSegmentationRequest* request : requests) request->results = std::vector<PixelBufferObservation>{{image}};
  }

 private:
  // The frame's pixels stay alive until its perform: the engine reads them
  // again at the end.
  struct EngineFrame final : BegunFrame {
    explicit EngineFrame(PixelBuffer pixels) : frame(std::move(pixels)) {}
    PixelBuffer frame;
    std::optional<PersonSegmentationEngine::BegunFrame> work;
  };
  std::unique_ptr<PersonSegmentationEngine> owned_;
  PersonSegmentationEngine& engine_;
};

// Holds one image and answers each rectangle request on it with the shared face and person
// detectors.
class HumanRectanglesHandler final : public ImageRequestHandler {
 public:
  HumanRectanglesHandler(FaceDetector& faces, PersonDetector& people, PixelBuffer image, DisplayRotation rotation)
      : faces_(faces), people_(people), image_(std::move(image)), rotation_(rotation) {}

  void perform(std::span<DetectHumanRectanglesRequest* const> requests) override {
    // The format is checked once, before any request is answered.
    if (image_.pixelFormat() != kPixelFormat32BGRA) {
      throw Error(kVisionErrorDomain, kVisionImageNotBgra, "Human detection needs a 32BGRA image.");
    }
    for (DetectHumanRectanglesRequest* request : requests) {
      try {
        // Detection runs again for each request, even when several requests ask the same thing.
        request->results = detectUpperBodies(faces_, people_, image_, rotation_);
      } catch (const cv::Exception& e) {
        throw Error(kVisionErrorDomain, kVisionRequestFailed, oneLineSentence("Human detection failed: " + e.err));
      }
      // Each observation takes its request's upperBodyOnly flag.
      for (HumanObservation& observation : *request->results) observation.upperBodyOnly = request->upperBodyOnly;
    }
  }

 private:
  FaceDetector& faces_;
  PersonDetector& people_;
  PixelBuffer image_;
  DisplayRotation rotation_;
};

class OpenCvVisionService final : public VisionService {
 public:
  std::unique_ptr<SequenceRequestHandler> makeSequenceRequestHandler() override {
    // Each sequence handler gets its own engine, so the frame memory of one video never mixes with
    // another's.
    return std::make_unique<SegmentationSequenceHandler>(std::make_unique<PersonSegmentationEngine>());
  }
  std::unique_ptr<ImageRequestHandler> makeImageRequestHandler(const PixelBuffer& image,
                                                               DisplayRotation rotation) override {
    // Loaded on first use and kept: the probe asks on many frames of a run.
    if (!faceDetector_) faceDetector_ = std::make_unique<FaceDetector>(shippedModelPath(kFaceDetectorModel));
    if (!personDetector_) personDetector_ = std::make_unique<PersonDetector>(shippedModelPath(kPersonDetectorModel));
    // The handler holds references to the service's detectors, so the service must outlive every
    // image handler it makes.
    return std::make_unique<HumanRectanglesHandler>(*faceDetector_, *personDetector_, image, rotation);
  }

 private:
  std::unique_ptr<FaceDetector> faceDetector_;
  std::unique_ptr<PersonDetector> personDetector_;
};

}  // namespace

std::unique_ptr<VisionService> makeOpenCvVisionService() { return std::make_unique<OpenCvVisionService>(); }

std::unique_ptr<SequenceRequestHandler> makeSegmentationHandler(PersonSegmentationEngine& engine) {
  return std::make_unique<SegmentationSequenceHandler>(engine);
}

}  // namespace platform
