// SPDX-License-Identifier: Apache-2.0
#pragma once

// The machine-learning service: an ONNX matting model compiled into a
// compiled model directory (checked so that no file can crash the importer,
// and proved on a full frame), loaded, and run on 32BGRA frames to give an
// 8-bit alpha image of the same size. Failures are platform errors in one
// line. Backend: OpenCV DNN with oneDNN convolutions (opencv_ml_service.h).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/pixel_buffer.h"

namespace platform {

// The frame size matting models take and give: the compile step proves a
// model on it and the matting tool accepts nothing else.
inline constexpr int kMattingFrameWidth = 1280;
inline constexpr int kMattingFrameHeight = 720;

// Codes of errors in the inference domain.
enum InferenceErrorCode : long {
  kManifestNotWritten = 10,
  kNotACompiledModel = 11,
  kCompiledModelNotLoaded = 12,
  kInputMissing = 20,
  kInputNotBgra = 21,
  kPredictionFailed = 22,
  kOutputNotAnImage = 23,
  kModelHasNoInput = 30,
  kModelHasNoImageInput = 31,
  kModelHasNoOutput = 32,
  kModelHasNoAlphaOutput = 33,
  kMetadataNotANumber = 34,
  kMetadataChannelOrderInvalid = 35,
  kMetadataPreprocessingInvalid = 36,
  kNotAnOnnxModel = 37,
  kModelNotSerialised = 38,
  kModelOperationsUnsupported = 39,
  kCompiledModelNotWritten = 40,
  kCompiledModelWrongSize = 41,
  kModelCannotRunFrame = 42,
  kModelIsADirectory = 43,
  kModelNotARegularFile = 44,
  kModelShapesMismatch = 45,
  kModelMalformed = 46,
  kModelInputTooLarge = 47,
};

struct FeatureValue {
  std::optional<PixelBuffer> imageBufferValue;
};

// Named inputs or outputs of a prediction.
class FeatureProvider {
 public:
  FeatureProvider() = default;
  explicit FeatureProvider(std::map<std::string, FeatureValue> features) : features_(std::move(features)) {}
  std::optional<FeatureValue> featureValueForName(const std::string& name) const {
    auto found = features_.find(name);
    if (found == features_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, FeatureValue> features_;
};

// A prediction handed to the model and not yet collected.
class BegunPrediction {
 public:
  virtual ~BegunPrediction() = default;
};

// A loaded model with an image input "src" (32BGRA) and an 8-bit image
// output "pha" at the input's size.
//
// Predictions may overlap: begin hands one to the model and returns at
// once, finish collects it. The network runs the predictions one at a time,
// in the order they were begun, on a thread of its own; the caller's thread
// prepares each input as it is begun and turns each output into the image
// as it is finished, so that both happen while the network runs another
// frame. Predictions are finished in the order they were begun, each once;
// one begun and never finished is dropped with the model.
class MlModel {
 public:
  virtual ~MlModel() = default;
  // Never throws: a failure is kept for finish to throw.
  virtual std::unique_ptr<BegunPrediction> begin(const FeatureProvider& inputs) = 0;
  // Throws platform::Error when the prediction failed.
  virtual FeatureProvider finish(std::unique_ptr<BegunPrediction> prediction) = 0;
  // begin and finish at once.
  FeatureProvider predict(const FeatureProvider& inputs) { return finish(begin(inputs)); }
};

class MlService {
 public:
  virtual ~MlService() = default;
  // Compiles the ONNX model at modelPath into a new compiled model
  // directory at compiledPath, which must not exist yet. On failure it
  // throws platform::Error and leaves nothing at compiledPath.
  virtual void compileModel(const std::string& modelPath, const std::string& compiledPath) = 0;
  // Loads a compiled model; it runs on the CPU, on every core.
  virtual std::unique_ptr<MlModel> loadModel(const std::string& compiledModelPath) = 0;
};

}  // namespace platform
