// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/fusing_convolution_layer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/layers/bilinear_resize_layer.h"

namespace platform {

namespace {

// The activation an OpenCV activation layer computes, where it is one a
// convolution folds in: ReLU (with its slope) or ReLU6 (a clip).
std::optional<ConvolutionActivation> foldableActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
  if (auto relu6 = layer.dynamicCast<cv::dnn::ReLU6Layer>()) {
    return ConvolutionActivation{ConvolutionActivation::Kind::Clip, relu6->minValue, relu6->maxValue};
  }
  if (auto relu = layer.dynamicCast<cv::dnn::ReLULayer>()) {
    return ConvolutionActivation{ConvolutionActivation::Kind::Relu, relu->negativeSlope, 0.f};
  }
  return std::nullopt;
}

// The shape of the input the parts make: all 4-D, of one batch and picture
// size once those given at half size are doubled. None where they are not.
std::optional<cv::dnn::MatShape> joinedShape(std::vector<cv::dnn::MatShape> parts, const std::vector<bool>& doubled) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].size() != 4) return std::nullopt;
    if (i < doubled.size() && doubled[i]) {
      parts[i][2] *= 2;
      parts[i][3] *= 2;
    }
  }
  cv::dnn::MatShape joined = parts.at(0);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const cv::dnn::MatShape& part = parts[i];
    if (part[0] != joined[0] || part[2] != joined[2] || part[3] != joined[3]) return std::nullopt;
    joined[1] += part[1];
  }
  return joined;
}

bool isFloatTensor(const cv::Mat& m) { return m.dims == 4 && m.type() == CV_32F && m.isContinuous(); }

// Copies the parts into `joined`, of the given shape, image by image,
// doubling those marked.
void joinChannels(const std::vector<cv::Mat>& parts, const std::vector<bool>& doubled, const cv::dnn::MatShape& shape,
                  cv::Mat& joined) {
  joined.create(static_cast<int>(shape.size()), shape.data(), CV_32F);
  const std::size_t plane = static_cast<std::size_t>(shape[2]) * shape[3];
  auto* target = joined.ptr<float>();
  for (int image = 0; image < shape[0]; ++image) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const cv::Mat& part = parts[i];
      const std::size_t values = part.total() / static_cast<std::size_t>(shape[0]);
      const float* source = part.ptr<float>() + static_cast<std::size_t>(image) * values;
      if (i < doubled.size() && doubled[i]) {
        bilinearResizePlanes(source, part.size[1], part.size[2], part.size[3], target, shape[2], shape[3]);
      } else {
        std::memcpy(target, source, values * sizeof(float));
      }
      target += static_cast<std::size_t>(part.size[1]) * plane;
    }
  }
}

}  // namespace

FusingConvolutionLayer::FusingConvolutionLayer(const cv::dnn::LayerParams& params)
    : cv::dnn::Layer(params), opencv_(cv::dnn::ConvolutionLayer::create(params)) {
  const cv::Mat& weights = params.blobs[0];
  if (weights.type() == CV_32F && weights.isContinuous()) {
    givenWeights_ = weights;  // OpenCV's layer keeps these unchanged: it fuses into a copy of its own
  } else {
    weights.convertTo(givenWeights_, CV_32F);
  }
  givenBias_.assign(static_cast<std::size_t>(weights.size[0]), 0.f);
  if (params.blobs.size() > 1 && params.blobs[1].total() == givenBias_.size()) {
    cv::Mat bias;
    params.blobs[1].convertTo(bias, CV_32F);
    std::copy(bias.ptr<float>(), bias.ptr<float>() + bias.total(), givenBias_.begin());
  }
  bias_ = givenBias_;
  if (params.has(kDoubledPartsAttribute)) {
    const cv::dnn::DictValue& parts = params.get(kDoubledPartsAttribute);
    for (int i = 0; i < parts.size(); ++i) {
      const int part = parts.get<int>(i);
      if (part < 0 || part > 64) CV_Error(cv::Error::StsBadArg, "a convolution's doubled input part is out of range");
      if (doubledParts_.size() <= static_cast<std::size_t>(part)) doubledParts_.resize(static_cast<std::size_t>(part) + 1);
      doubledParts_[static_cast<std::size_t>(part)] = true;
    }
  }
}

bool FusingConvolutionLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                                             std::vector<cv::dnn::MatShape>& outputs,
                                             std::vector<cv::dnn::MatShape>& internals) const {
  if (inputs.size() > 1 || !doubledParts_.empty()) {
    // OpenCV's layer takes a second input for weights; here weights are
    // always given, so the inputs are parts of one.
    const std::optional<cv::dnn::MatShape> joined = joinedShape(inputs, doubledParts_);
    if (!joined) CV_Error(cv::Error::StsBadSize, "the parts of a convolution's input differ in size");
    return opencv_->getMemoryShapes({*joined}, requiredOutputs, outputs, internals);
  }
  return opencv_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
}

void FusingConvolutionLayer::finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) {
  // OpenCV sets a network up again when the input size changes, and offers
  // the same layers for fusion once more afterwards: start from the layer
  // as read, or a batch norm would be folded in twice, or refused because an
  // activation that should follow it is already in place.
  fusedWeights_.clear();
  fusedWeights_.shrink_to_fit();
  bias_ = givenBias_;
  activation_ = {};
  opencv_->setActivation(cv::Ptr<cv::dnn::ActivationLayer>());
  opencv_->finalize(inputs, outputs);
  forgetPrepared();
}

bool FusingConvolutionLayer::tryFuse(cv::Ptr<cv::dnn::Layer>& top) {
  if (activation_.kind != ConvolutionActivation::Kind::None) return false;  // the scale would come after it
  cv::Mat scale, shift;
  top->getScaleShift(scale, shift);
  const std::size_t channels = bias_.size();
  auto fits = [&](const cv::Mat& m) { return m.empty() || m.total() == 1 || m.total() == channels; };
  if ((scale.empty() && shift.empty()) || !fits(scale) || !fits(shift)) return false;
  if (!opencv_->tryFuse(top)) return false;
  cv::Mat scales, shifts;
  if (!scale.empty()) scale.reshape(1, 1).convertTo(scales, CV_32F);
  if (!shift.empty()) shift.reshape(1, 1).convertTo(shifts, CV_32F);
  if (fusedWeights_.empty()) fusedWeights_.assign(givenWeights_.ptr<float>(), givenWeights_.ptr<float>() + givenWeights_.total());
  const std::size_t perChannel = fusedWeights_.size() / channels;
  for (std::size_t c = 0; c < channels; ++c) {
    const float k = scales.empty() ? 1.f : scales.at<float>(static_cast<int>(scales.total() == 1 ? 0 : c));
    const float b = shifts.empty() ? 0.f : shifts.at<float>(static_cast<int>(shifts.total() == 1 ? 0 : c));
    for (std::size_t i = 0; i < perChannel; ++i) fusedWeights_[c * perChannel + i] *= k;
    bias_[c] = bias_[c] * k + b;
  }
  forgetPrepared();
  return true;
}

void FusingConvolutionLayer::setPrecision(ConvolutionPrecision precision) {
  if (precision == precision_) return;
  precision_ = precision;
  forgetPrepared();
}

bool FusingConvolutionLayer::setActivation(const cv::Ptr<cv::dnn::ActivationLayer>& layer) {
  forgetPrepared();
  if (layer.empty()) {
    opencv_->setActivation(layer);
    activation_ = {};
    return false;
  }
  if (activation_.kind != ConvolutionActivation::Kind::None) return false;
  const std::optional<ConvolutionActivation> activation = foldableActivation(layer);
  if (!activation) return false;  // OpenCV then runs it as a layer of its own
  // OpenCV's layer takes it too, for whatever it runs itself.
  if (!opencv_->setActivation(layer)) return false;
  activation_ = *activation;
  return true;
}

void FusingConvolutionLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                                     cv::OutputArrayOfArrays internals) {
  if (inputs.isMatVector() && outputs.isMatVector()) {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    const bool fits = out.size() == 1 && !in.empty() && isFloatTensor(out[0]) &&
                      std::all_of(in.begin(), in.end(), [&](const cv::Mat& m) {
                        return isFloatTensor(m) && m.size[0] == out[0].size[0];
                      }) &&
                      out[0].size[1] == outputChannels();
    if (in.size() > 1 || !doubledParts_.empty()) {
      std::vector<cv::dnn::MatShape> shapes;
      for (const cv::Mat& part : in) shapes.push_back(cv::dnn::shape(part));
      // getMemoryShapes has turned down parts that do not fit together.
      const cv::dnn::MatShape joined = joinedShape(shapes, doubledParts_).value();
      if (fits && convolveParts(in, joined, out[0])) return;
      joinChannels(in, doubledParts_, joined, joined_);
      if (fits && convolve(joined_, out[0])) return;
      opencv_->forward(std::vector<cv::Mat>{joined_}, outputs, internals);
      return;
    }
    if (fits && convolve(in[0], out[0])) return;
  }
  opencv_->forward(inputs, outputs, internals);
}

void setConvolutionPrecision(cv::dnn::Net& net, ConvolutionPrecision precision) {
  forEachLayerOf<FusingConvolutionLayer>(net, [&](FusingConvolutionLayer& layer) { layer.setPrecision(precision); });
}

}  // namespace platform
