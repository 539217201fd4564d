// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/separable_convolution_layer.h"
#include "platform/imaging/parallel_pieces.h"
#include "platform/layers/image_input_convolution.h"

#include <algorithm>
#include <optional>

#include <opencv2/core/utility.hpp>

#include "platform/layers/depthwise_convolution.h"
#include "platform/layers/pointwise_convolution.h"

namespace platform {

namespace {

// Output values a piece of a depthwise convolution holds at least, where
// planes are small.
constexpr long kPieceOutputValues = 16384;
// Output rows a piece of the first convolution computes.
constexpr int kImageRowsPerPiece = 4;

// Sorts a Convolution node into the kind of loop that runs it, or nothing, in which case OpenCV's
// own layer takes it. The tests run in order, so a 1x1 kernel over three channels counts as
// Pointwise, not ImageInput. For example, weights [32][1][3][3] with group 32 are Depthwise,
// [64][32][1][1] with group 1 are Pointwise, and [1][8][3][3] are ImageInput through the
// single-output clause.
std::optional<SeparableConvolutionLayer::Half> halfOf(const cv::dnn::LayerParams& params) {
  if (params.blobs.empty()) return std::nullopt;
  const cv::Mat& weights = params.blobs[0];
  if (weights.dims != 4 || weights.type() != CV_32F) return std::nullopt;
  const int groups = params.get<int>("group", 1);
  // One filter of one channel per group, so each output channel reads only its own input channel.
  // A channel multiplier above one (size[0] == 2 * groups) fails here and, with groups > 1, every
  // later test too.
  if (groups > 1 && weights.size[1] == 1 && weights.size[0] == groups) {
    return SeparableConvolutionLayer::Half::Depthwise;
  }
  if (groups == 1 && weights.size[2] == 1 && weights.size[3] == 1) return SeparableConvolutionLayer::Half::Pointwise;
  // A single output over a few more channels (a segmentation network's last
  // layer, at the picture's full size) fits the same loops: OpenCV takes
  // five times as long for it.
  const bool fewTaps = weights.size[1] <= kMaxImageInputChannels || (weights.size[0] == 1 && weights.size[1] <= 8);
  if (groups == 1 && fewTaps) return SeparableConvolutionLayer::Half::ImageInput;
  return std::nullopt;
}

// The geometry OpenCV's own layer worked out when the network was set up,
// with the padding for "SAME" included; nothing if it is not a 2-D one.
std::optional<DepthwiseGeometry> geometryOf(const cv::dnn::BaseConvolutionLayer& layer) {
  // Only the leading padding is read. The output's extent comes from the output Mat handed to each
  // kernel.
  if (layer.kernel_size.size() != 2 || layer.strides.size() != 2 || layer.dilations.size() != 2 ||
      layer.pads_begin.size() != 2) {
    return std::nullopt;
  }
  DepthwiseGeometry g;
  g.kernelHeight = static_cast<int>(layer.kernel_size[0]);
  g.kernelWidth = static_cast<int>(layer.kernel_size[1]);
  g.strideHeight = static_cast<int>(layer.strides[0]);
  g.strideWidth = static_cast<int>(layer.strides[1]);
  g.dilationHeight = static_cast<int>(layer.dilations[0]);
  g.dilationWidth = static_cast<int>(layer.dilations[1]);
  g.padTop = static_cast<int>(layer.pads_begin[0]);
  g.padLeft = static_cast<int>(layer.pads_begin[1]);
  // Steps below one are refused, which makes the callers return false rather than run.
  if (g.strideHeight < 1 || g.strideWidth < 1 || g.dilationHeight < 1 || g.dilationWidth < 1) return std::nullopt;
  return g;
}

}  // namespace

cv::Ptr<cv::dnn::Layer> SeparableConvolutionLayer::create(cv::dnn::LayerParams& params) {
  const std::optional<Half> half = halfOf(params);
  if (!half) return cv::dnn::ConvolutionLayer::create(params);
  return cv::makePtr<SeparableConvolutionLayer>(params, *half);
}

// Depthwise weights hold one input channel per filter, so the channel count comes from size[0],
// which halfOf checked equals the group count. Otherwise groups is 1 and size[1] is the full
// count.
SeparableConvolutionLayer::SeparableConvolutionLayer(const cv::dnn::LayerParams& params, Half half)
    : FusingConvolutionLayer(params),
      half_(half),
      inputChannels_(half == Half::Depthwise ? params.blobs[0].size[0] : params.blobs[0].size[1]) {}

bool SeparableConvolutionLayer::convolve(const cv::Mat& input, cv::Mat& output) {
  // A mismatch with the channel count the weights were laid out for returns false before any
  // output is written.
  if (input.size[1] != inputChannels_) return false;
  switch (half_) {
    case Half::Depthwise: return convolveDepthwise(input, output);
    case Half::Pointwise: return convolvePointwise(input, output);
    case Half::ImageInput: return convolveImageInput(input, output);
  }
  // Reached only for a value outside the enum.
  return false;
}

bool SeparableConvolutionLayer::convolveImageInput(const cv::Mat& input, cv::Mat& output) const {
  const std::optional<DepthwiseGeometry> geometry = geometryOf(opencvLayer());
  if (!geometry) return false;
  const ImageConvolutionChannels channels{inputChannels_, outputChannels()};
  // One kernel per output and input channel pair, for example 16 outputs over 3 inputs with a 3x3
  // kernel give 432 floats.
  if (weights().size() !=
      static_cast<std::size_t>(channels.output) * channels.input * geometry->kernelHeight * geometry->kernelWidth) {
    return false;
  }
  const int inputHeight = input.size[2], inputWidth = input.size[3];
  const int outputHeight = output.size[2], outputWidth = output.size[3];
  const long inputImage = static_cast<long>(channels.input) * inputHeight * inputWidth;
  const long outputImage = static_cast<long>(channels.output) * outputHeight * outputWidth;
  // A few rows to a piece: each splits its input rows once for every output
  // channel.
  const int bandsPerImage = std::max(1, (outputHeight + kImageRowsPerPiece - 1) / kImageRowsPerPiece);
  const float* in = input.ptr<float>();
  float* out = output.ptr<float>();
  parallelForPieces(input.size[0] * bandsPerImage, [&](const cv::Range& range) {
    for (int piece = range.start; piece < range.end; ++piece) {
      const int image = piece / bandsPerImage, band = piece % bandsPerImage;
      // The rows are split as height * band / bands, so 10 rows over 3 bands give rows 0-3, 3-6
      // and 6-10: no gaps, with sizes differing by at most one.
      const int firstRow = static_cast<int>(static_cast<long>(outputHeight) * band / bandsPerImage);
      const int endRow = static_cast<int>(static_cast<long>(outputHeight) * (band + 1) / bandsPerImage);
      imageInputConvolveRows(*geometry, channels, weights().data(), bias().data(), activation(), in + image * inputImage,
                             inputHeight, inputWidth, out + image * outputImage, outputHeight, outputWidth, firstRow,
                             endRow);
    }
  });
  return true;
}

bool SeparableConvolutionLayer::convolveDepthwise(const cv::Mat& input, cv::Mat& output) const {
  const std::optional<DepthwiseGeometry> geometry = geometryOf(opencvLayer());
  if (!geometry) return false;
  const int kernelArea = geometry->kernelHeight * geometry->kernelWidth;
  // Depthwise holds one kernel per channel, so the weight count is the channel count times the
  // kernel area.
  if (weights().size() != static_cast<std::size_t>(outputChannels()) * kernelArea) return false;
  const int inputHeight = input.size[2], inputWidth = input.size[3];
  const int outputHeight = output.size[2], outputWidth = output.size[3];
  const long inputPlane = static_cast<long>(inputHeight) * inputWidth;
  const long outputPlane = static_cast<long>(outputHeight) * outputWidth;
  const int channels = outputChannels();
  const float* in = input.ptr<float>();
  float* out = output.ptr<float>();
  // Small planes go several to a piece, so that handing out a piece costs
  // little beside the work in it.
  const int totalPlanes = input.size[0] * channels;
  // A 56x56 plane (3136 values) gives 16384 / 3136 = 5 planes to a piece. An 8x8 plane would give
  // 256, clamped to 64. A plane over 16384 values gives 0, clamped to 1.
  const int planesPerPiece = static_cast<int>(std::clamp(kPieceOutputValues / outputPlane, 1L, 64L));
  const int pieces = (totalPlanes + planesPerPiece - 1) / planesPerPiece;
  parallelForPieces(pieces, [&](const cv::Range& range) {
    // NCHW makes plane index image * channels + channel, so pieces run across image boundaries.
    // The last piece's end is clamped because it may be partial.
    const int first = range.start * planesPerPiece, end = std::min(totalPlanes, range.end * planesPerPiece);
    for (int plane = first; plane < end; ++plane) {
      // The channel picks that plane's kernel and bias.
      const int channel = plane % channels;
      depthwiseConvolvePlane(*geometry, weights().data() + static_cast<long>(channel) * kernelArea, bias()[channel],
                             activation(), in + plane * inputPlane, inputHeight, inputWidth,
                             out + plane * outputPlane, outputHeight, outputWidth);
    }
  });
  return true;
}

bool SeparableConvolutionLayer::convolvePointwise(const cv::Mat& input, cv::Mat& output) {
  const cv::dnn::BaseConvolutionLayer& layer = opencvLayer();
  auto all = [](const std::vector<std::size_t>& values, std::size_t wanted) {
    return std::all_of(values.begin(), values.end(), [&](std::size_t v) { return v == wanted; });
  };
  // Only stride 1, zero padding and equal input and output sizes make the convolution a plain
  // matrix product over the pixels. Anything else returns false here.
  if (!all(layer.strides, 1) || !all(layer.pads_begin, 0) || !all(layer.pads_end, 0) ||
      input.size[2] != output.size[2] || input.size[3] != output.size[3]) {
    return false;
  }
  const long pixels = static_cast<long>(input.size[2]) * input.size[3];
  // The bfloat16 path is taken only where the layer asks for it and the channel counts pay on this
  // CPU. If its run fails, nothing is written and the float product below runs instead.
  if (precision() == ConvolutionPrecision::Bf16 && bf16PointwisePays(inputChannels_, outputChannels())) {
    // Made on the first forward, once the weights are final.
    if (!bf16Pointwise_) {
      bf16Pointwise_ = std::make_unique<Bf16PointwiseConvolution>(weights().data(), bias().data(), activation(),
                                                                 inputChannels_, outputChannels(),
                                                                 bf16WeightRemainder_);
    }
    if (bf16Pointwise_->run(input.ptr<float>(), output.ptr<float>(), input.size[0], pixels)) return true;
  }
  // False here means oneDNN refused the sizes, and the output is then incomplete.
  return pointwiseConvolve(weights().data(), bias().data(), activation(), inputChannels_, outputChannels(),
                           input.ptr<float>(), output.ptr<float>(), input.size[0], pixels);
}

void SeparableConvolutionLayer::keepBf16WeightRemainder(bool keep) {
  // The same setting keeps the converted weights. A change discards them, because the weight
  // matrix's width depends on whether the remainder is kept.
  if (keep == bf16WeightRemainder_) return;
  bf16WeightRemainder_ = keep;
  bf16Pointwise_.reset();
}

void keepBf16WeightRemainders(cv::dnn::Net& net) {
  // Each SeparableConvolutionLayer that forEachLayerOf visits in the net switches to 16-bit
  // weights, which takes effect on its next bfloat16 pointwise forward.
  forEachLayerOf<SeparableConvolutionLayer>(net,
                                            [](SeparableConvolutionLayer& layer) { layer.keepBf16WeightRemainder(true); });
}

}  // namespace platform
