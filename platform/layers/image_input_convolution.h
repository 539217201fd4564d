// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/layers/convolution_activation.h"
#include "platform/layers/depthwise_convolution.h"

namespace platform {

// The first convolution of a vision network: a dense one (every output
// channel reads every input channel) over the few channels of the picture.
// Written as the definition, OpenCV runs it at a fraction of the CPU's
// speed: the loops are short (a handful of taps per output) and, with a
// stride of 2, every other input value is read. Here each input row under
// an output row is first split by column phase, so every tap reads
// consecutive values, and the taps are then added up over a block of
// output columns held in registers.
//
// Computes output rows [firstRow, endRow) of one image: weights are
// [out][in][kernelHeight][kernelWidth], bias one per output channel; input
// and output planar (channel after channel, rows without gaps); zero is
// read outside the input.
struct ImageConvolutionChannels {
  int input = 3;
  int output = 16;
};

void imageInputConvolveRows(const DepthwiseGeometry& geometry, ImageConvolutionChannels channels,
                            const float* weights, const float* bias, const ConvolutionActivation& activation,
                            const float* input, int inputHeight, int inputWidth, float* output, int outputHeight,
                            int outputWidth, int firstRow, int endRow);

// At most this many input channels: beyond, the taps of one output no
// longer fit the loops' registers, and OpenCV's own layer does better.
inline constexpr int kMaxImageInputChannels = 4;

}  // namespace platform
