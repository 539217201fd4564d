// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/image_input_convolution.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/widest_vectors.h"

namespace platform {

namespace {

// Sixteen floats: one AVX-512 register, two AVX2 ones or four SSE ones,
// whichever the build of addTaps the loader picked.
using Lanes = float __attribute__((vector_size(64)));
constexpr int kLanes = 16;

// Output channels computed together: each value a tap loads is used for
// all of them.
constexpr int kChannelsAtOnce = 4;

// out[o][x] = sum over taps t of weights[o * tapCount + t] * taps[t][x]
// for kChannelsAtOnce output channels o and count columns x: two registers
// of columns at a time for every channel, each loaded tap value used for
// all the channels.
LOOM_WIDEST_VECTORS void addTaps(const float* const* taps, const float* weights, int tapCount, float* const* out,
                                 int count) {
  constexpr int C = kChannelsAtOnce;
  int x = 0;
  static_assert(C == 4, "the loop below names four channels' sums");
  const float* w0 = weights;
  const float* w1 = weights + tapCount;
  const float* w2 = weights + 2 * tapCount;
  const float* w3 = weights + 3 * tapCount;
  for (; x + 2 * kLanes <= count; x += 2 * kLanes) {
    // Named sums, so that the compiler keeps all eight in registers.
    Lanes a0 = {}, a1 = {}, b0 = {}, b1 = {}, c0 = {}, c1 = {}, d0 = {}, d1 = {};
    for (int t = 0; t < tapCount; ++t) {
      Lanes v0, v1;
      std::memcpy(&v0, taps[t] + x, sizeof v0);  // unaligned loads
      std::memcpy(&v1, taps[t] + x + kLanes, sizeof v1);
      a0 += w0[t] * v0;
      a1 += w0[t] * v1;
      b0 += w1[t] * v0;
      b1 += w1[t] * v1;
      c0 += w2[t] * v0;
      c1 += w2[t] * v1;
      d0 += w3[t] * v0;
      d1 += w3[t] * v1;
    }
    const Lanes sums[C][2] = {{a0, a1}, {b0, b1}, {c0, c1}, {d0, d1}};
    for (int o = 0; o < C; ++o) std::memcpy(out[o] + x, sums[o], sizeof sums[o]);
  }
  for (; x < count; ++x) {
    for (int o = 0; o < C; ++o) {
      float sum = 0.f;
      for (int t = 0; t < tapCount; ++t) sum += weights[o * tapCount + t] * taps[t][x];
      out[o][x] = sum;
    }
  }
}

// One input row, zero-padded on both sides as the windows reach, split by
// column phase: phase q holds padded columns q, q + stride, q + 2 stride...
// so that the tap at kernel column kx reads phase (kx * dilation) % stride
// from column x + (kx * dilation) / stride for output column x. A missing
// row (above or below the input) is all zeros.
LOOM_WIDEST_VECTORS void splitRow(const DepthwiseGeometry& g, const float* inputRow, int inputWidth, int phaseLength,
                                  float* padded, float* phases) {
  const int paddedWidth = phaseLength * g.strideWidth;
  if (!inputRow) {
    std::fill(phases, phases + paddedWidth, 0.f);
    return;
  }
  // Input columns [first, last) land at padded columns from first + padLeft.
  const int first = std::clamp(-g.padLeft, 0, inputWidth);
  const int last = std::clamp(paddedWidth - g.padLeft, first, inputWidth);
  std::fill(padded, padded + paddedWidth, 0.f);
  std::copy(inputRow + first, inputRow + last, padded + first + g.padLeft);
  if (g.strideWidth == 1) {
    std::copy(padded, padded + paddedWidth, phases);
  } else if (g.strideWidth == 2) {
    float* even = phases;
    float* odd = phases + phaseLength;
    for (int i = 0; i < phaseLength; ++i) {
      even[i] = padded[2 * i];
      odd[i] = padded[2 * i + 1];
    }
  } else {
    for (int q = 0; q < g.strideWidth; ++q) {
      for (int i = 0; i < phaseLength; ++i) phases[q * phaseLength + i] = padded[i * g.strideWidth + q];
    }
  }
}

}  // namespace

void imageInputConvolveRows(const DepthwiseGeometry& g, ImageConvolutionChannels channels, const float* weights,
                            const float* bias, const ConvolutionActivation& activation, const float* input,
                            int inputHeight, int inputWidth, float* output, int outputHeight, int outputWidth,
                            int firstRow, int endRow) {
  if (firstRow >= endRow) return;
  const int taps = channels.input * g.kernelHeight * g.kernelWidth;
  const int phaseLength = outputWidth + ((g.kernelWidth - 1) * g.dilationWidth) / g.strideWidth + 1;
  const long rowValues = static_cast<long>(g.strideWidth) * phaseLength;
  const long inputPlane = static_cast<long>(inputHeight) * inputWidth;
  const long outputPlane = static_cast<long>(outputHeight) * outputWidth;
  // The input rows these output rows reach, each split once for all the
  // output rows and channels that read it.
  const int topRow = firstRow * g.strideHeight - g.padTop;
  const int rows = (endRow - 1 - firstRow) * g.strideHeight + (g.kernelHeight - 1) * g.dilationHeight + 1;
  thread_local std::vector<float> split, padded, spareWeights, spareRow;
  thread_local std::vector<const float*> tapSources;
  split.resize(static_cast<std::size_t>(channels.input * rows * rowValues));
  padded.resize(static_cast<std::size_t>(rowValues));
  tapSources.resize(static_cast<std::size_t>(taps));
  for (int c = 0; c < channels.input; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int inputY = topRow + r;
      const float* inputRow =
          inputY >= 0 && inputY < inputHeight ? input + c * inputPlane + static_cast<long>(inputY) * inputWidth : nullptr;
      splitRow(g, inputRow, inputWidth, phaseLength, padded.data(), split.data() + (c * rows + r) * rowValues);
    }
  }
  for (int y = firstRow; y < endRow; ++y) {
    for (int c = 0; c < channels.input; ++c) {
      for (int ky = 0; ky < g.kernelHeight; ++ky) {
        const int r = (y - firstRow) * g.strideHeight + ky * g.dilationHeight;
        const float* phases = split.data() + (c * rows + r) * rowValues;
        for (int kx = 0; kx < g.kernelWidth; ++kx) {
          const int reach = kx * g.dilationWidth;
          tapSources[static_cast<std::size_t>((c * g.kernelHeight + ky) * g.kernelWidth + kx)] =
              phases + static_cast<long>(reach % g.strideWidth) * phaseLength + reach / g.strideWidth;
        }
      }
    }
    for (int o = 0; o < channels.output; o += kChannelsAtOnce) {
      // The last group may be short: its missing channels go to a spare row
      // with zero weights.
      float* outRows[kChannelsAtOnce];
      const float* groupWeights = weights + static_cast<long>(o) * taps;
      const int present = std::min(kChannelsAtOnce, channels.output - o);
      if (present < kChannelsAtOnce) {
        spareWeights.assign(static_cast<std::size_t>(kChannelsAtOnce * taps), 0.f);
        std::copy(groupWeights, groupWeights + present * taps, spareWeights.begin());
        groupWeights = spareWeights.data();
        spareRow.resize(static_cast<std::size_t>(outputWidth));
      }
      for (int k = 0; k < kChannelsAtOnce; ++k) {
        outRows[k] = k < present ? output + (o + k) * outputPlane + static_cast<long>(y) * outputWidth : spareRow.data();
      }
      addTaps(tapSources.data(), groupWeights, taps, outRows, outputWidth);
      for (int k = 0; k < present; ++k) addBiasAndActivate(activation, bias[o + k], outRows[k], outputWidth);
    }
  }
}

}  // namespace platform
