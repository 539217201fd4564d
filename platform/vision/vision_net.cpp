// SPDX-License-Identifier: Apache-2.0
#include "platform/vision/vision_net.h"

#include "platform/layers/layer_override.h"
#include "platform/layers/separable_convolution_layer.h"
#include "platform/layers/sigmoid_layer.h"
#include "platform/layers/slice_layer.h"

namespace platform {

// Held in a named local so that the overrides for Convolution, Sigmoid and Slice stay in place
// while loadCpuNet below reads the network, and end when this function returns.
cv::dnn::Net loadVisionNet(const std::string& onnxPath, const NetFailure& failure) {
  LayerOverride ours({{"Convolution", SeparableConvolutionLayer::create}, {"Sigmoid", SigmoidLayer::create},
                        {"Slice", SliceLayer::create}});
  return loadCpuNet(onnxPath, failure);
}

}  // namespace platform
