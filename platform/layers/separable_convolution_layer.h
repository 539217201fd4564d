// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/layers/fusing_convolution_layer.h"
#include "platform/layers/pointwise_bf16.h"

namespace platform {

// OpenCV's Convolution layer with the two halves of a depthwise-separable
// convolution computed by our own code: the depthwise one (one filter per
// channel) by depthwiseConvolvePlane, the 1x1 one by pointwiseConvolve
// (by Bf16PointwiseConvolution for deep layers on CPUs with AMX).
// They make up nearly all the work of the MobileNet-style networks the
// vision services run, and OpenCV 4.6 runs its 1x1 convolutions at about a
// third of what the CPU can do. The network's first convolution, over the
// picture's few channels, is ours too (imageInputConvolveRows): OpenCV
// takes a tenth of a BodyPix forward for it. Every other convolution is
// OpenCV's.
class SeparableConvolutionLayer final : public FusingConvolutionLayer {
 public:
  enum class Half { Depthwise, Pointwise, ImageInput };

  // The layer for a Convolution node: this one for either half and for the
  // first convolution, OpenCV's own for any other convolution.
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

  SeparableConvolutionLayer(const cv::dnn::LayerParams& params, Half half);

  // Whether a bfloat16 1x1 half keeps its weights' remainder (see
  // Bf16PointwiseConvolution); off unless set.
  void keepBf16WeightRemainder(bool keep);

 private:
  bool convolve(const cv::Mat& input, cv::Mat& output) override;
  void forgetPrepared() override { bf16Pointwise_.reset(); }

  bool convolveDepthwise(const cv::Mat& input, cv::Mat& output) const;
  bool convolvePointwise(const cv::Mat& input, cv::Mat& output);
  bool convolveImageInput(const cv::Mat& input, cv::Mat& output) const;

  Half half_;
  int inputChannels_;
  // The 1x1 half in bfloat16, where the CPU and the layer suit it; made on
  // the first forward, once the weights are final.
  std::unique_ptr<Bf16PointwiseConvolution> bf16Pointwise_;
  bool bf16WeightRemainder_ = false;
};

// Every bfloat16 1x1 layer of ours in a network keeps its weights'
// remainder: for a network whose output is drawn as the mask itself.
void keepBf16WeightRemainders(cv::dnn::Net& net);

}  // namespace platform
