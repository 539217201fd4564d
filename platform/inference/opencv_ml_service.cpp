// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/opencv_ml_service.h"

#include <exception>
#include <future>
#include <optional>

#include <google/protobuf/stubs/logging.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/inference/compiled_model_manifest.h"
#include "platform/core/error.h"
#include "platform/core/serial_worker.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/network_input.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/inference/matting_net.h"
#include "platform/inference/model_compiler.h"

namespace platform {

namespace {

// forward wraps any OpenCV exception thrown while running the network in this failure.
const NetFailure kPredictionFailure{kInferenceErrorDomain, kPredictionFailed, "The model's prediction failed", true};

// Receives every protobuf log message and drops it.
void discardProtobufLog(google::protobuf::LogLevel, const char*, int, const std::string&) {}

// A prediction in flight: the network's output to come (a copy: the
// network reuses its own memory for the next frame), or the failure that
// refused the input.
struct OpenCvBegunPrediction final : BegunPrediction {
  std::exception_ptr refused;
  std::future<cv::Mat> output;
  int frameWidth = 0, frameHeight = 0;
};

class OpenCvMattingModel final : public MlModel {
 public:
  // Construction throws if the manifest or the compiled graph cannot be read. threads_ is filled
  // only after both have succeeded.
  explicit OpenCvMattingModel(const std::string& directory)
      : manifest_(readManifest(directory)) {
    net_ = loadMattingNet(directory + "/" + kCompiledGraphFile,
                          "The compiled model at \"" + directory + "\" could not be loaded");
    threads_.emplace(OpenCvWork::Matting);
  }

  // Any failure while reading or preparing the frame is stored rather than thrown, so begin always
  // returns a prediction and the error comes out of finish. The blob is captured by value into the
  // worker's task, so it outlives this call. The frame's size is kept so the alpha can be scaled
  // back to it.
  std::unique_ptr<BegunPrediction> begin(const FeatureProvider& inputs) override {
    auto prediction = std::make_unique<OpenCvBegunPrediction>();
    try {
      const PixelBuffer frame = sourceImage(inputs);
      prediction->frameWidth = frame.width();
      prediction->frameHeight = frame.height();
      cv::Mat blob = networkBlob(bgraView(frame));
      prediction->output = network_.submit([this, blob] { return forward(blob); });
    } catch (...) {
      prediction->refused = std::current_exception();
    }
    return prediction;
  }

  // begun must come from this model's begin; otherwise the dynamic_cast throws std::bad_cast.
  // get() blocks until the worker has run forward, and rethrows what forward threw.
  FeatureProvider finish(std::unique_ptr<BegunPrediction> begun) override {
    auto& prediction = dynamic_cast<OpenCvBegunPrediction&>(*begun);
    if (prediction.refused) std::rethrow_exception(prediction.refused);
    cv::Mat output = prediction.output.get();
    // Only a four-dimensional output with a batch of 1 and one channel is accepted. Its last two
    // dimensions are taken as height and width.
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1) {
      throw Error(kInferenceErrorDomain, kOutputNotAnImage, "The model's output is not a single-channel image.");
    }
    // Wraps the output's float data without copying. That data belongs to output, which lives
    // until finish returns.
    cv::Mat alpha(output.size[2], output.size[3], CV_32F, output.ptr<float>());
    const cv::Size frameSize(prediction.frameWidth, prediction.frameHeight);
    cv::Mat full;
    // An alpha already the frame's size is used as is; any other size is scaled bilinearly to the
    // frame.
    if (alpha.size() == frameSize) {
      full = alpha;
    } else {
      cv::resize(alpha, full, frameSize, 0, 0, cv::INTER_LINEAR);
    }
    // Straight into the output image: one conversion, no extra copy.
    PixelBuffer alpha8 = PixelBuffer::allocate(frameSize.width, frameSize.height, kPixelFormatOneComponent8);
    // The buffer's bytes per row are passed as the step, so padded rows are laid out correctly.
    // Because destination already has the right size and type, convertTo writes straight into
    // alpha8's memory.
    cv::Mat destination(full.rows, full.cols, CV_8UC1, alpha8.mutableData(), alpha8.bytesPerRow());
    // Values are multiplied by 255 and saturated into 0..255. For example, 0.2 becomes 51,
    // negatives become 0 and anything above 1 becomes 255.
    full.convertTo(destination, CV_8U, 255.0);
    return FeatureProvider({{"pha", FeatureValue{alpha8}}});
  }

 private:
  // Throws for an input that is missing, holds no image, or is not 32BGRA.
  static PixelBuffer sourceImage(const FeatureProvider& inputs) {
    auto src = inputs.featureValueForName("src");
    if (!src || !src->imageBufferValue) {
      throw Error(kInferenceErrorDomain, kInputMissing, "The prediction input \"src\" is missing or holds no image.");
    }
    if (src->imageBufferValue->pixelFormat() != kPixelFormat32BGRA) {
      throw Error(kInferenceErrorDomain, kInputNotBgra, "The prediction input \"src\" must be a 32BGRA image.");
    }
    return *src->imageBufferValue;
  }

  // The network's input for a frame: shrunk to the network's size and made
  // planar.
  cv::Mat networkBlob(const cv::Mat& view) const {
    // A frame already at the network's size skips resizing. Any other frame is scaled with area
    // interpolation. The manifest's scale and bias are then passed on, with a flag set only when
    // its channel order is exactly "RGB".
    const cv::Size networkSize(manifest_.inputWidth, manifest_.inputHeight);
    cv::Mat resized;
    if (view.size() == networkSize) {
      resized = view;
    } else {
      cv::resize(view, resized, networkSize, 0, 0, cv::INTER_AREA);
    }
    return networkInput(resized, resized.size(), static_cast<float>(manifest_.scale),
                        static_cast<float>(manifest_.bias), manifest_.channelOrder == "RGB");
  }

  // On the network's thread.
  cv::Mat forward(const cv::Mat& blob) {
    // Only cv::Exception is turned into the prediction failure. Any other exception reaches the
    // future unchanged.
    try {
      net_.setInput(blob, manifest_.inputName);
      return net_.forward(manifest_.outputName).clone();
    } catch (const cv::Exception& e) {
      throw netError(kPredictionFailure, e);
    }
  }

  CompiledModelManifest manifest_;
  cv::dnn::Net net_;
  // Set once the network is read, for as long as the model is loaded.
  std::optional<OpenCvThreads> threads_;
  // The network's thread; declared last, so it stops before anything it
  // uses goes.
  SerialWorker network_;
};

class OpenCvMlService final : public MlService {
 public:
  // compileOnnxModel is handed this service's loadModel as its callback for loading a compiled
  // directory.
  void compileModel(const std::string& modelPath, const std::string& compiledPath) override {
    compileOnnxModel(modelPath, compiledPath, [this](const std::string& directory) {
      return loadModel(directory);
    });
  }
  std::unique_ptr<MlModel> loadModel(const std::string& compiledModelPath) override {
    return std::make_unique<OpenCvMattingModel>(compiledModelPath);
  }
};

}  // namespace

std::unique_ptr<MlService> makeOpenCvMlService() { return std::make_unique<OpenCvMlService>(); }

void silenceProtobufLogging() { google::protobuf::SetLogHandler(discardProtobufLog); }

}  // namespace platform
