// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fakes.h"

#include <cstring>

namespace loomtest {

// Fills bytesPerRow() * height bytes, so any row padding in the allocated buffer gets the value
// too. With the default value 0, every B, G, R and A byte is zero.
platform::PixelBuffer bgraFrame(size_t width, size_t height, uint8_t value) {
  platform::PixelBuffer frame = platform::PixelBuffer::allocate(width, height, platform::kPixelFormat32BGRA);
  std::memset(frame.mutableData(), value, frame.bytesPerRow() * height);
  return frame;
}

// Wraps a shared byte vector rather than allocating, so a test picks the stride. Stride 0 means
// rows are packed at width. One extra byte after the last row also holds padValue. Example: width
// 3, height 2, stride 4 gives 9 bytes. Bytes 0–2 and 4–6 hold value; bytes 3, 7 and 8 hold
// padValue.
platform::PixelBuffer mask(size_t width, size_t height, uint8_t value, size_t stride, uint8_t padValue) {
  if (stride == 0) stride = width;
  auto bytes = std::make_shared<std::vector<uint8_t>>(stride * height + 1, padValue);
  for (size_t y = 0; y < height; ++y) std::memset(bytes->data() + y * stride, value, width);
  return platform::PixelBuffer::wrap(width, height, stride, platform::kPixelFormatOneComponent8, bytes, bytes->data());
}

namespace {

// Plays the FakeVideo's frames in order and counts each one handed out in a counter owned by the
// media service. Both are held by reference, so they must outlive the reader.
class FakeReader final : public platform::AssetReader {
 public:
  FakeReader(const FakeVideo& video, int64_t& delivered) : video_(video), delivered_(delivered) {}
  // With startFails set, the reader goes to Failed and reports false. Otherwise it goes to
  // Reading.
  bool startReading() override {
    if (video_.startFails) {
      status_ = platform::ReaderStatus::Failed;
      return false;
    }
    status_ = platform::ReaderStatus::Reading;
    return true;
  }
  // Once next_ reaches frames, each call sets the video's endStatus and returns nothing. With
  // frames 0 the first call already ends. The delivered count rises before the frame function
  // runs, so a frame function that throws still counts as delivered.
  std::optional<platform::Sample> copyNextSample() override {
    if (next_ >= video_.frames) {
      status_ = video_.endStatus;
      return std::nullopt;
    }
    ++delivered_;
    platform::Sample sample = video_.frame(next_++);
    // Every sample takes the video's displayRotation, whatever rotation the frame function set.
    sample.displayRotation = video_.displayRotation;
    return sample;
  }
  platform::ReaderStatus status() const override { return status_; }
  // Gives startError only after a failed start. While Reading it gives none. In every other
  // status, including Unknown before startReading and any end status, it gives endError.
  std::optional<platform::Error> error() const override {
    if (status_ == platform::ReaderStatus::Failed && video_.startFails) return video_.startError;
    return status_ == platform::ReaderStatus::Reading ? std::nullopt : video_.endError;
  }

 private:
  const FakeVideo& video_;
  int64_t& delivered_;
  int64_t next_ = 0;
  platform::ReaderStatus status_ = platform::ReaderStatus::Unknown;
};

class FakeAsset final : public platform::VideoAsset {
 public:
  FakeAsset(const FakeVideo& video, int64_t& delivered) : video_(video), delivered_(delivered) {}
  // The open error surfaces here, when the track count is asked for, not in openAsset. So opening
  // itself always succeeds.
  size_t videoTrackCount() override {
    if (video_.openError) throw *video_.openError;
    return video_.videoTracks;
  }
  // The track index is ignored. Each reader starts again at frame 0 but adds to the same delivered
  // counter.
  std::unique_ptr<platform::AssetReader> makeReader(size_t) override {
    return std::make_unique<FakeReader>(video_, delivered_);
  }

 private:
  const FakeVideo& video_;
  int64_t& delivered_;
};

// Records everything into the FakeVisionService it was made from. The one-step perform is begin
// followed by the two-step perform, so both paths record the same entries.
class FakeSequenceHandler final : public platform::SequenceRequestHandler {
 public:
  explicit FakeSequenceHandler(FakeVisionService& vision) : vision_(vision) {}
  void perform(std::span<platform::PersonSegmentationRequest* const> requests, const platform::PixelBuffer& frame,
               platform::DisplayRotation rotation) override {
    perform(requests, begin(frame, rotation));
  }
  // performedWhenBegun shows overlap. For example, entries 0, 0, 1 mean the second frame was begun
  // before the first was performed.
  std::unique_ptr<platform::BegunFrame> begin(const platform::PixelBuffer& frame, platform::DisplayRotation rotation) override {
    vision_.begunFrames.push_back(frame);
    // How many frames had been performed when this one was begun.
    vision_.performedWhenBegun.push_back(static_cast<int64_t>(vision_.performedFrames.size()));
    return std::make_unique<Begun>(frame, rotation);
  }
  void perform(std::span<platform::PersonSegmentationRequest* const> requests,
               std::unique_ptr<platform::BegunFrame> frame) override {
    // A dynamic_cast to a reference throws std::bad_cast if the begun frame did not come from this
    // handler class.
    auto& begun = dynamic_cast<Begun&>(*frame);
    vision_.segmentRotations.push_back(begun.rotation);
    vision_.performedFrames.push_back(begun.frame);
    // The script index is the service-wide running count of requests, not a frame number. Two
    // requests on the first frame use indices 0 and 1.
    for (auto* request : requests) request->results = vision_.segmentation(vision_.segmentCalls++);
  }

 private:
  // Keeps a copy of the frame and its rotation between begin and perform.
  struct Begun final : platform::BegunFrame {
    Begun(platform::PixelBuffer pixels, platform::DisplayRotation turn) : frame(std::move(pixels)), rotation(turn) {}
    platform::PixelBuffer frame;
    platform::DisplayRotation rotation;
  };
  FakeVisionService& vision_;
};

class FakeImageHandler final : public platform::ImageRequestHandler {
 public:
  FakeImageHandler(FakeVisionService& vision, platform::PixelBuffer image) : vision_(vision), image_(image) {}
  // The first byte of the image, read under a read-only lock, serves as a tag. A test can mark
  // frames by fill value: bgraFrame(w, h, 7) records 7. Each request then takes the humans result
  // for the running probe count.
  void perform(std::span<platform::DetectHumanRectanglesRequest* const> requests) override {
    image_.lockReadOnly();
    vision_.probedFrameTags.push_back(image_.baseAddress()[0]);
    image_.unlockReadOnly();
    for (auto* request : requests) {
      vision_.probeRequestsUpperBodyOnly.push_back(request->upperBodyOnly);
      request->results = vision_.humans(vision_.probeCalls++);
    }
  }

 private:
  FakeVisionService& vision_;
  platform::PixelBuffer image_;
};

// A begun prediction: whether its input had an image. The scripted result
// is made when it is finished, so `predictions` counts finished ones.
struct FakeBegunPrediction final : platform::BegunPrediction {
  // Set when begin found an image under "src".
  bool hadSource = false;
};

class FakeModel final : public platform::MlModel {
 public:
  explicit FakeModel(FakeMlService& ml) : ml_(ml) {}
  // Only inspects the input at begin. predictionsBegun rises even for predictions whose finish
  // later throws.
  std::unique_ptr<platform::BegunPrediction> begin(const platform::FeatureProvider& inputs) override {
    ++ml_.predictionsBegun;
    auto begun = std::make_unique<FakeBegunPrediction>();
    auto src = inputs.featureValueForName("src");
    begun->hadSource = src && src->imageBufferValue;
    return begun;
  }
  // Throws domain "fake", code 1, when there is no source, before predictions rises. So
  // predictions and the script index count only finishes that succeed.
  platform::FeatureProvider finish(std::unique_ptr<platform::BegunPrediction> begun) override {
    if (!dynamic_cast<FakeBegunPrediction&>(*begun).hadSource) throw platform::Error("fake", 1, "No src.");
    return ml_.prediction(ml_.predictions++);
  }

 private:
  FakeMlService& ml_;
};

}  // namespace

// The path is recorded first. The asset shares video_ and samplesDelivered by reference, so this
// service must outlive its assets and readers.
std::unique_ptr<platform::VideoAsset> FakeMediaService::openAsset(const std::string& path) {
  openedPaths.push_back(path);
  return std::make_unique<FakeAsset>(video_, samplesDelivered);
}

// Every handler made here shares this service's scripts and counters.
std::unique_ptr<platform::SequenceRequestHandler> FakeVisionService::makeSequenceRequestHandler() {
  ++sequenceHandlersMade;
  return std::make_unique<FakeSequenceHandler>(*this);
}

// The rotation is recorded when the handler is made; the handler itself does not keep it.
std::unique_ptr<platform::ImageRequestHandler> FakeVisionService::makeImageRequestHandler(
    const platform::PixelBuffer& image, platform::DisplayRotation rotation) {
  probeRotations.push_back(rotation);
  return std::make_unique<FakeImageHandler>(*this, image);
}

// Does nothing, so a later loadModel accepts any path.
void FakeMlService::compileModel(const std::string&, const std::string&) {}

// The path is recorded before loadError is thrown, so failed loads still appear in loadedPaths.
std::unique_ptr<platform::MlModel> FakeMlService::loadModel(const std::string& path) {
  loadedPaths.push_back(path);
  if (loadError) throw *loadError;
  return std::make_unique<FakeModel>(*this);
}

}  // namespace loomtest
