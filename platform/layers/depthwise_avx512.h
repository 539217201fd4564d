// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/layers/convolution_activation.h"
#include "platform/layers/depthwise_convolution.h"

namespace platform {

// The 5x5 depthwise convolutions of the shipped networks (stride 1 or 2,
// undilated) with every tap of 16 outputs summed in one AVX-512 register,
// so each output is written once instead of once per tap; the stride-2
// layers no longer split every plane by column parity value by value.
// Whether it takes this geometry on this CPU (see vector_units.h).
bool depthwiseAvx512Covers(const DepthwiseGeometry& geometry);

// As depthwiseConvolvePlane, for a geometry depthwiseAvx512Covers.
void depthwiseConvolvePlaneAvx512(const DepthwiseGeometry& geometry, const float* weights, float bias,
                                  const ConvolutionActivation& activation, const float* input, int inputHeight,
                                  int inputWidth, float* output, int outputHeight, int outputWidth);

}  // namespace platform
