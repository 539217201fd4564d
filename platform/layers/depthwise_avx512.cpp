// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/depthwise_avx512.h"

#include <algorithm>
#include <vector>

#include "platform/layers/avx512_target.h"
#include "platform/layers/vector_units.h"

// Each output row reads K input rows. These are copied, as they are first
// needed, into a ring of K rows with their zero padding written out (and,
// for stride 2, split into even and odd columns), so every tap of every
// block of 16 outputs is one unaligned load at a fixed offset: no edge
// cases and no gathers. The copy is one pass over the input in cache,
// against K x K loads for each output.

namespace platform {

namespace {

constexpr int kLanes = 16;  // floats in one AVX-512 register
// 3x3 windows stay with depthwise_convolution.cpp's loops, which measured
// as fast: nine taps give each output less work to save.
constexpr int kKernel = 5;

int roundUpToLanes(int count) { return (count + kLanes - 1) / kLanes * kLanes; }

// One input row as the taps read it, for output rows kLanes-aligned to
// `blockedWidth` outputs. Stride 1: padded column p (input column
// p - padLeft) at p. Stride 2: the even padded columns first, then the odd
// ones, each `half` long, so tap kx of output x reads the (kx % 2) half at
// x + kx / 2.
template <int K, int Stride>
struct RowLayout {
  int half;    // stride 2: length of each half
  int length;  // floats a row takes in the ring

  explicit RowLayout(int blockedWidth)
      : half(roundUpToLanes(blockedWidth + K / 2)), length(Stride == 1 ? roundUpToLanes(blockedWidth + K - 1)
                                                                        : 2 * half) {}
};

// Lanes [begin, end) of a register, clamped to its 16.
inline __mmask16 lanesBetween(int begin, int end) {
  begin = std::clamp(begin, 0, kLanes);
  end = std::clamp(end, begin, kLanes);
  return static_cast<__mmask16>(((1u << end) - 1u) & ~((1u << begin) - 1u));
}

// Padded columns [p, p + 16) of input row `row`: zero outside the row's
// inputWidth values, which start at padded column padLeft. Masked loads
// touch no memory in their masked lanes, so the row is read only within
// its bounds; padLeft is less than 16, so only the first block starts
// before the row, and is loaded from the row's start and moved up.
LOOM_AVX512 inline __m512 paddedColumns(const float* row, int inputWidth, int padLeft, int p) {
  const int source = p - padLeft;
  if (source >= 0) return _mm512_maskz_loadu_ps(lanesBetween(0, inputWidth - source), row + source);
  const __m512 front = _mm512_maskz_loadu_ps(lanesBetween(0, inputWidth), row);
  const __m512i down = _mm512_sub_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                        _mm512_set1_epi32(-source));
  return _mm512_maskz_permutexvar_ps(lanesBetween(-source, kLanes), down, front);
}

// Writes input row `row` (inputWidth floats) padded and laid out for the taps.
template <int K, int Stride>
LOOM_AVX512 void layOutRow(const RowLayout<K, Stride>& layout, const float* row, int inputWidth, int padLeft,
                           float* out) {
  if (Stride == 1) {
    for (int p = 0; p < layout.length; p += kLanes) {
      _mm512_storeu_ps(out + p, paddedColumns(row, inputWidth, padLeft, p));
    }
    return;
  }
  // Even and odd columns of each 32 padded values, by two permutes.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  for (int x = 0; x < layout.half; x += kLanes) {
    const __m512 low = paddedColumns(row, inputWidth, padLeft, 2 * x);
    const __m512 high = paddedColumns(row, inputWidth, padLeft, 2 * x + kLanes);
    _mm512_storeu_ps(out + x, _mm512_permutex2var_ps(low, evens, high));
    _mm512_storeu_ps(out + layout.half + x, _mm512_permutex2var_ps(low, odds, high));
  }
}

LOOM_AVX512 inline __m512 activate(const ConvolutionActivation& activation, __m512 v) {
  switch (activation.kind) {
    case ConvolutionActivation::Kind::None:
      return v;
    case ConvolutionActivation::Kind::Relu: {
      // max(v, 0) + alpha * min(v, 0); zero first so a NaN stays NaN.
      const __m512 zero = _mm512_setzero_ps();
      return _mm512_fmadd_ps(_mm512_set1_ps(activation.alpha), _mm512_min_ps(zero, v), _mm512_max_ps(zero, v));
    }
    case ConvolutionActivation::Kind::Clip:
      return _mm512_min_ps(_mm512_set1_ps(activation.beta), _mm512_max_ps(_mm512_set1_ps(activation.alpha), v));
  }
  return v;
}

// Outputs [x, x + 16) of a row, from the laid-out rows its windows cover.
template <int K, int Stride>
LOOM_AVX512 inline __m512 outputBlock(const float* const rows[K], int half, const __m512 w[K * K], __m512 bias,
                                      const ConvolutionActivation& activation, int x) {
  __m512 sum = _mm512_setzero_ps();
  for (int ky = 0; ky < K; ++ky) {
    for (int kx = 0; kx < K; ++kx) {
      const float* tap = Stride == 1 ? rows[ky] + kx : rows[ky] + (kx % 2) * half + kx / 2;
      sum = _mm512_fmadd_ps(w[ky * K + kx], _mm512_loadu_ps(tap + x), sum);
    }
  }
  return activate(activation, _mm512_add_ps(sum, bias));
}

template <int K, int Stride>
LOOM_AVX512 void convolvePlane(const DepthwiseGeometry& g, const float* weights, float bias,
                               const ConvolutionActivation& activation, const float* input, int inputHeight,
                               int inputWidth, float* output, int outputHeight, int outputWidth) {
  const RowLayout<K, Stride> layout(roundUpToLanes(outputWidth));
  // Per thread, so planes on OpenCV's pool share nothing; kept between
  // calls, so a forward pass allocates nothing once warm.
  thread_local std::vector<float> ring, zeroRow;
  ring.resize(static_cast<std::size_t>(K) * layout.length);
  // Never written: it need only be long enough.
  if (zeroRow.size() < static_cast<std::size_t>(layout.length)) zeroRow.assign(layout.length, 0.f);
  int heldRow[K];  // the input row each ring slot holds
  std::fill(heldRow, heldRow + K, -1);

  __m512 w[K * K];
  for (int i = 0; i < K * K; ++i) w[i] = _mm512_set1_ps(weights[i]);
  const __m512 biasLanes = _mm512_set1_ps(bias);
  const int fullBlocks = outputWidth / kLanes;
  const __mmask16 tailLanes = static_cast<__mmask16>((1u << (outputWidth % kLanes)) - 1u);

  for (int y = 0; y < outputHeight; ++y) {
    const float* rows[K];
    for (int ky = 0; ky < K; ++ky) {
      const int inputRow = y * Stride - g.padTop + ky;
      if (inputRow < 0 || inputRow >= inputHeight) {
        rows[ky] = zeroRow.data();
        continue;
      }
      const int slot = inputRow % K;
      float* held = ring.data() + static_cast<std::size_t>(slot) * layout.length;
      if (heldRow[slot] != inputRow) {
        layOutRow(layout, input + static_cast<long>(inputRow) * inputWidth, inputWidth, g.padLeft, held);
        heldRow[slot] = inputRow;
      }
      rows[ky] = held;
    }
    float* out = output + static_cast<long>(y) * outputWidth;
    for (int b = 0; b < fullBlocks; ++b) {
      _mm512_storeu_ps(out + b * kLanes, outputBlock<K, Stride>(rows, layout.half, w, biasLanes, activation, b * kLanes));
    }
    if (tailLanes) {
      _mm512_mask_storeu_ps(out + fullBlocks * kLanes, tailLanes,
                            outputBlock<K, Stride>(rows, layout.half, w, biasLanes, activation, fullBlocks * kLanes));
    }
  }
}

}  // namespace

bool depthwiseAvx512Covers(const DepthwiseGeometry& g) {
  const bool stride = g.strideHeight == g.strideWidth && (g.strideWidth == 1 || g.strideWidth == 2);
  const bool padding = g.padTop >= 0 && g.padLeft >= 0 && g.padTop < kKernel && g.padLeft < kKernel;
  return g.kernelHeight == kKernel && g.kernelWidth == kKernel && stride && padding && g.dilationHeight == 1 &&
         g.dilationWidth == 1 && avx512Allowed();
}

void depthwiseConvolvePlaneAvx512(const DepthwiseGeometry& g, const float* weights, float bias,
                                  const ConvolutionActivation& activation, const float* input, int inputHeight,
                                  int inputWidth, float* output, int outputHeight, int outputWidth) {
  if (outputHeight <= 0 || outputWidth <= 0) return;
  auto run = [&](auto convolve) {
    convolve(g, weights, bias, activation, input, inputHeight, inputWidth, output, outputHeight, outputWidth);
  };
  g.strideWidth == 1 ? run(convolvePlane<kKernel, 1>) : run(convolvePlane<kKernel, 2>);
}

}  // namespace platform
