// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/layers/convolution_activation.h"

namespace platform {

// A 1x1 convolution (stride 1, no padding, planar NCHW floats) whose
// products take bfloat16 inputs and add up in float, on CPUs with AMX tile
// units: there oneDNN's matrix product runs the deep, narrow layers of the
// MobileNet networks 2 to 3 times as fast as the float product, which is
// already at the CPU's float peak. Inputs and weights keep 8 bits of
// mantissa; on BodyPix the person probability moves by at most 0.003,
// below a mask level.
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
                           int inputChannels, int outputChannels);
  ~Bf16PointwiseConvolution();

  // input [batch][inputChannels][pixels] to output [batch][outputChannels]
  // [pixels], activation applied. False where oneDNN refuses the sizes
  // (nothing is then written).
  bool run(const float* input, float* output, int batch, long pixels);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// Layers with fewer input channels stay in float: there the product is
// bound by memory, and converting the input costs more than it saves.
inline constexpr int kMinBf16InputChannels = 128;

// Whether a 1x1 convolution over this many channels runs faster in
// bfloat16 than in float on this CPU.
bool bf16PointwisePays(int inputChannels);

}  // namespace platform
