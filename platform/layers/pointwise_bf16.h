// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/layers/convolution_activation.h"

namespace platform {

// A 1x1 convolution (stride 1, no padding, planar NCHW floats) whose
// products take bfloat16 inputs and add up in float, on CPUs with AMX tile
// units: there oneDNN's matrix product runs the deep layers of the
// MobileNet networks 2 to 5 times as fast as the float product, which is
// already at the CPU's float peak. The input and the weights keep 8 bits of
// mantissa, the bias about 16. With keepWeightRemainder the weights keep
// about 16 bits too (a bfloat16 value and its remainder) at half the
// speed-up: for a network whose output is the mask itself (BodyPix), where
// 8-bit weights moved the paraglider's soft edges by 3 levels at the 99.9th
// percentile (max 55) against the float path, and 16-bit weights by 2 (max
// 13). Rounding the input to 16 bits instead moved them further (max 44).
//
// One object serves one layer: its weights are converted once, the product
// is planned on the first call for a pixel count and again only when the
// count changes. The pixels are cut into bands spread over OpenCV's thread
// pool where it has several threads (one band otherwise); each band's input
// is converted into its thread's scratch memory while the product reads it
// from cache. Not for two callers at once.
class Bf16PointwiseConvolution {
 public:
  Bf16PointwiseConvolution(const float* weights, const float* bias, const ConvolutionActivation& activation,
                           int inputChannels, int outputChannels, bool keepWeightRemainder = false);
  ~Bf16PointwiseConvolution();

  // input [batch][inputChannels][pixels] to output [batch][outputChannels]
  // [pixels], activation applied. False where oneDNN refuses the sizes
  // (nothing is then written).
  bool run(const float* input, float* output, int batch, long pixels);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// Whether a 1x1 convolution of these channel counts runs in bfloat16 on
// this CPU (bench/layer_precision_speed, one thread; bench/precision_report.sh
// and build/bench/trained_precision for what it does to the outputs):
// - with AMX, from 128 input channels to at least 64 outputs: 2x (128 ->
//   128) to 5x (512 -> 512); with the weights' remainder 1.4x to 2.3x.
//   - Narrow projections (144 -> 24) are slower in bfloat16 (0.86x: the
//     conversion is spread over little work), and in the selfie network they
//     moved 8-bit mattes by up to 13 levels at the 99.9th percentile.
//   - Layers of 64 to 127 input channels gain 1.7x alone, but in the person
//     detector they moved the paraglider's mask by 0.004 IoU with no gain the
//     whole frame showed.
//   - Below 64, the float product is bound by memory too (32 -> 192: 0.5x).
// - with AVX512-BF16 but no AMX, never: 0.5x to 0.86x over the same shapes,
//   since the float product runs at the CPU's float peak and the bfloat16
//   dot products gain less than the conversion costs.
bool bf16PointwisePays(int inputChannels, int outputChannels);
inline constexpr int kMinBf16InputChannels = 128;
inline constexpr int kMinBf16OutputChannels = 64;

}  // namespace platform
