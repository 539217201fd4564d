// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/inference/ml_service.h"

namespace alphaloom {

// The compiled MODNet model: frame image in "src", alpha image out of "pha".
class MattingModel {
 public:
  // Loads the compiled model with every compute unit allowed; throws the
  // platform's error.
  static MattingModel load(platform::MlService& ml, const std::string& compiledModelPath);

  // Hands a frame to the model; its prediction runs while earlier ones are
  // finished. Never throws.
  std::unique_ptr<platform::BegunPrediction> begin(const platform::PixelBuffer& frame);
  // The "pha" image of the earliest prediction not yet finished, or none
  // when the prediction gave no such image. Throws the platform's error when
  // the prediction failed.
  std::optional<platform::PixelBuffer> finish(std::unique_ptr<platform::BegunPrediction> prediction);

 private:
  explicit MattingModel(std::unique_ptr<platform::MlModel> model) : model_(std::move(model)) {}
  std::unique_ptr<platform::MlModel> model_;
};

}  // namespace alphaloom
