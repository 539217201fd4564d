// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>

#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "platform/layers/convolution_activation.h"
#include "platform/layers/convolution_precision.h"

namespace platform {

// OpenCV's Convolution layer with the arithmetic done by code of our own
// for the convolutions a subclass takes. OpenCV's own layer stays inside: it
// answers the shape questions, so a network with free input dimensions
// imports as before, works out the padding, and runs whatever the subclass
// turns down. A following batch norm and a ReLU or ReLU6 are folded in
// through OpenCV's fusion hooks, as OpenCV does for its own layer, and the
// subclass reads the weights, bias and activation with them folded in.
//
// A layer with several inputs convolves them as one, their channels one
// after another: the channel join before it was left to the layer
// (joinConvolutionInputs), so that a subclass can read the parts where they
// lie instead of copying them into one tensor first. Likewise a part may be
// given at half size, to be doubled (bilinearResizePlanes) as it is read.
class FusingConvolutionLayer : public cv::dnn::Layer {
 public:
  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const final;
  void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) final;
  bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) final;
  bool setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) final;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) final;

  // Bfloat16 products where the CPU has them natively (fastestPrecision),
  // for the convolutions a subclass runs in bfloat16 where it pays. Benches
  // and tests may set either on any CPU (emulated bfloat16 is slow).
  ConvolutionPrecision precision() const { return precision_; }
  void setPrecision(ConvolutionPrecision precision);

 protected:
  // params: a Convolution node's, with float weights as its first blob.
  explicit FusingConvolutionLayer(const cv::dnn::LayerParams& params);

  // [out][in / groups][kh][kw], and one bias per output channel.
  std::span<const float> weights() const {
    if (!fusedWeights_.empty()) return fusedWeights_;
    return {givenWeights_.ptr<float>(), givenWeights_.total()};
  }
  const std::vector<float>& bias() const { return bias_; }
  const ConvolutionActivation& activation() const { return activation_; }
  int outputChannels() const { return static_cast<int>(bias_.size()); }
  // OpenCV's own layer, whose kernel, stride, dilation and padding fields
  // hold the geometry once the network is set up.
  const cv::dnn::BaseConvolutionLayer& opencvLayer() const { return *opencv_; }

  // Convolves one float NCHW input into its output; false leaves the work
  // to OpenCV's layer.
  virtual bool convolve(const cv::Mat& input, cv::Mat& output) = 0;
  // The same over several float NCHW inputs whose channels follow one
  // another, of one size once the parts marked doubled are doubled: the
  // input `joined` describes. False joins them for convolve.
  virtual bool convolveParts(const std::vector<cv::Mat>& inputs, const cv::dnn::MatShape& joined, cv::Mat& output) {
    (void)inputs;
    (void)joined;
    (void)output;
    return false;
  }
  // The weights, bias, activation or geometry changed: anything prepared
  // from them is out of date.
  virtual void forgetPrepared() = 0;

  // Whether input `part` is given at half size.
  bool doubled(std::size_t part) const { return part < doubledParts_.size() && doubledParts_[part]; }

 private:
  cv::Ptr<cv::dnn::BaseConvolutionLayer> opencv_;
  // The weights as read, in the memory of the node's blob, which OpenCV's
  // layer holds too: weights are most of a network's memory, and a copy of
  // our own would hold them twice (6 MB for the body network).
  cv::Mat givenWeights_;
  std::vector<float> givenBias_;
  // With a batch norm folded in; the weights only where one was, since
  // they are most of a network's memory.
  std::vector<float> fusedWeights_, bias_;
  ConvolutionActivation activation_;
  ConvolutionPrecision precision_ = fastestPrecision();
  std::vector<bool> doubledParts_;
  // The parts joined, where convolveParts turned them down.
  cv::Mat joined_;
};

// The attributes a graph rewrite sets on a Conv node whose input it left in
// parts (joinConvolutionInputs): how many parts, and which of them are
// given at half size. Such a node must get a layer that reads parts.
inline constexpr const char* kInputPartsAttribute = "input_parts";
inline constexpr const char* kDoubledPartsAttribute = "doubled_parts";

// Calls apply on every layer of the network that is a Layer (one of ours).
template <typename Layer, typename Apply>
void forEachLayerOf(cv::dnn::Net& net, Apply apply) {
  for (const std::string& name : net.getLayerNames()) {
    cv::Ptr<Layer> layer = net.getLayer(net.getLayerId(name)).template dynamicCast<Layer>();
    if (layer) apply(*layer);
  }
}

// Sets every convolution layer of ours in a network to the given precision,
// for benches and tests that compare the two.
void setConvolutionPrecision(cv::dnn::Net& net, ConvolutionPrecision precision);

}  // namespace platform
