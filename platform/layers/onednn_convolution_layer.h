// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>

#include "platform/layers/fusing_convolution_layer.h"
#include "platform/layers/onednn_convolution.h"

namespace platform {

// OpenCV's Convolution layer with the arithmetic of spatial convolutions
// over several channels done by oneDNN, in bfloat16 where the CPU has it;
// OpenCV's own layer runs whatever oneDNN turns down.
class OneDnnConvolutionLayer final : public FusingConvolutionLayer {
 public:
  // The layer for a Convolution node of a matting network: this one where
  // oneDNN pays; SeparableConvolutionLayer for 1x1, depthwise and image
  // input convolutions; OpenCV's own elsewhere.
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

  OneDnnConvolutionLayer(const cv::dnn::LayerParams& params, const ConvolutionShape& shape);

 private:
  bool convolve(const cv::Mat& input, cv::Mat& output) override;
  bool convolveParts(const std::vector<cv::Mat>& inputs, const cv::dnn::MatShape& joined, cv::Mat& output) override;
  // The convolution for this input and output size, made on first use;
  // null where oneDNN has none.
  const OneDnnConvolution* prepared(int inputHeight, int inputWidth, int outputHeight, int outputWidth);
  void forgetPrepared() override { convolution_.reset(); }

  ConvolutionShape shape_;
  std::unique_ptr<OneDnnConvolution> convolution_;
  bool oneDnnRefused_ = false;
};

// The convolution a Convolution node describes, where it is one this layer
// runs: 2-D, float weights given as a constant, explicit padding.
std::optional<ConvolutionShape> convolutionShape(const cv::dnn::LayerParams& params);

// Whether a convolution of this shape goes to this layer (rather than to
// SeparableConvolutionLayer or OpenCV's own): the only layer that reads its
// input in parts.
bool runsOnOneDnn(const ConvolutionShape& shape);

}  // namespace platform
