// SPDX-License-Identifier: Apache-2.0
#include "alphaloom/matting_model.h"

namespace alphaloom {

MattingModel MattingModel::load(platform::MlService& ml, const std::string& compiledModelPath) {
  return MattingModel(ml.loadModel(compiledModelPath));
}

std::unique_ptr<platform::BegunPrediction> MattingModel::begin(const platform::PixelBuffer& frame) {
  // Wraps the frame as the "src" feature; the returned prediction must later be passed to finish,
  // which reads "pha" from its outputs.
  return model_->begin(platform::FeatureProvider({{"src", platform::FeatureValue{frame}}}));
}

std::optional<platform::PixelBuffer> MattingModel::finish(std::unique_ptr<platform::BegunPrediction> prediction) {
  platform::FeatureProvider outputs = model_->finish(std::move(prediction));
  std::optional<platform::FeatureValue> pha = outputs.featureValueForName("pha");
  // A prediction without a "pha" feature gives nullopt, which run's isValidAlpha refuses with the
  // invalid-alpha message.
  if (!pha) return std::nullopt;
  return pha->imageBufferValue;
}

}  // namespace alphaloom
