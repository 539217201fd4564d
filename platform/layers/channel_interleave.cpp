// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/channel_interleave.h"

#include <algorithm>
#include <cstring>

#include "platform/layers/avx512_target.h"
#include "platform/layers/vector_units.h"

namespace platform {

namespace {

constexpr int kBlock = 16;  // floats in one AVX-512 register

// Rows become columns: r[i] lane j moves to r[j] lane i. Pairs of rows are
// interleaved within 128-bit lanes (4x4 blocks), then the 128-bit lanes of
// four registers are gathered.
LOOM_AVX512 inline void transpose16x16(__m512 r[kBlock]) {
  __m512 t[kBlock];
  for (int i = 0; i < kBlock; i += 2) {
    // Within each 128-bit lane L, unpacklo yields r_i[4L], r_{i+1}[4L], r_i[4L+1], r_{i+1}[4L+1],
    // and unpackhi does the same for columns 4L+2 and 4L+3.
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  __m512 s[kBlock];  // s[4g + k], 128-bit lane L: column 4L + k of rows 4g..4g+3
  for (int g = 0; g < 4; ++g) {
    const __m512 *pairs = t + 4 * g;
    // Immediate 0x44 takes elements 0 and 1 of each lane from both sources, and 0xEE takes
    // elements 2 and 3. Applied to the unpacked pairs of rows 4g..4g+3, this gives one column of
    // four rows per lane.
    s[4 * g + 0] = _mm512_shuffle_ps(pairs[0], pairs[2], 0x44);
    s[4 * g + 1] = _mm512_shuffle_ps(pairs[0], pairs[2], 0xEE);
    s[4 * g + 2] = _mm512_shuffle_ps(pairs[1], pairs[3], 0x44);
    s[4 * g + 3] = _mm512_shuffle_ps(pairs[1], pairs[3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    // Immediate 0x44 joins lanes 0 and 1 of both sources, and 0xEE joins lanes 2 and 3. For k = 0,
    // low01 therefore holds column 0 of rows 0-3, column 4 of rows 0-3, column 0 of rows 4-7, and
    // column 4 of rows 4-7.
    const __m512 low01 = _mm512_shuffle_f32x4(s[k], s[4 + k], 0x44);
    const __m512 high01 = _mm512_shuffle_f32x4(s[k], s[4 + k], 0xEE);
    const __m512 low23 = _mm512_shuffle_f32x4(s[8 + k], s[12 + k], 0x44);
    const __m512 high23 = _mm512_shuffle_f32x4(s[8 + k], s[12 + k], 0xEE);
    // Immediate 0x88 picks lanes 0 and 2 of each source, and 0xDD picks lanes 1 and 3. So r[k]
    // receives column k for rows 0-3, 4-7, 8-11 and 12-15 in order, and r[4 + k] receives column 4
    // + k.
    r[k] = _mm512_shuffle_f32x4(low01, low23, 0x88);
    r[4 + k] = _mm512_shuffle_f32x4(low01, low23, 0xDD);
    r[8 + k] = _mm512_shuffle_f32x4(high01, high23, 0x88);
    r[12 + k] = _mm512_shuffle_f32x4(high01, high23, 0xDD);
  }
}

// Count runs from 0 to 16. The shift is done on 32-bit unsigned, so 16 yields 0xFFFF and 0 yields
// an empty mask.
inline __mmask16 firstLanes(int count) { return static_cast<__mmask16>((1u << count) - 1u); }

// Up to 16 channels of up to 16 pixels, from planes into registers, one
// register per pixel; channels and pixels past the ends read as zero.
LOOM_AVX512 inline void loadPixelsOfPlanes(const float* planar, std::size_t planeStride, int channels, int pixels,
                                            __m512 r[kBlock]) {
  // Masked-off lanes of an AVX-512 load touch no memory, so a partial block never reads past a
  // plane's last pixel.
  const __mmask16 lanes = firstLanes(pixels);
  for (int c = 0; c < kBlock; ++c) {
    // Rows for missing channels are zeroed so that the transpose fills those lanes with zeros
    // rather than stale register contents.
    r[c] = c < channels ? _mm512_maskz_loadu_ps(lanes, planar + static_cast<std::size_t>(c) * planeStride)
                        : _mm512_setzero_ps();
  }
  transpose16x16(r);
}

// The two interleaving loops differ only in how a pixel's channels are
// stored; they are written out twice because a loop shared through a
// template could not take the bfloat16 instructions inline.
LOOM_AVX512 void interleaveFloat(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                                 float* interleaved, std::size_t pixelStride) {
  // Channels are taken in groups of 16, with the last group possibly partial. For example, 40
  // channels are handled as 16, 16 and 8.
  for (int first = 0; first < channels; first += kBlock) {
    const int groupChannels = std::min(kBlock, channels - first);
    const __mmask16 channelLanes = firstLanes(groupChannels);
    const float* group = planar + static_cast<std::size_t>(first) * planeStride;
    // The offset by `first` puts this group's channels at their place within each pixel's run.
    float* out = interleaved + first;
    for (std::size_t pixel = 0; pixel < pixels; pixel += kBlock) {
      const int blockPixels = static_cast<int>(std::min<std::size_t>(kBlock, pixels - pixel));
      __m512 r[kBlock];
      loadPixelsOfPlanes(group + pixel, planeStride, groupChannels, blockPixels, r);
      // Registers past blockPixels hold zero-pixel columns and are not stored.
      for (int p = 0; p < blockPixels; ++p) {
        // The channel mask leaves untouched any values of the run beyond this group, such as the
        // other channels when pixelStride exceeds `channels`.
        _mm512_mask_storeu_ps(out + (pixel + static_cast<std::size_t>(p)) * pixelStride,
                              channelLanes, r[p]);
      }
    }
  }
}

LOOM_AVX512_BF16 void interleaveBf16(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                                     std::uint16_t* interleaved, std::size_t pixelStride) {
  for (int first = 0; first < channels; first += kBlock) {
    const int groupChannels = std::min(kBlock, channels - first);
    const __mmask16 channelLanes = firstLanes(groupChannels);
    const float* group = planar + static_cast<std::size_t>(first) * planeStride;
    std::uint16_t* out = interleaved + first;
    for (std::size_t pixel = 0; pixel < pixels; pixel += kBlock) {
      const int blockPixels = static_cast<int>(std::min<std::size_t>(kBlock, pixels - pixel));
      __m512 r[kBlock];
      loadPixelsOfPlanes(group + pixel, planeStride, groupChannels, blockPixels, r);
      for (int p = 0; p < blockPixels; ++p) {
        // The conversion rounds 16 floats to nearest-even bfloat16. The cast changes only the
        // register type, not its bits.
        const __m256i rounded = reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(r[p]));
        _mm256_mask_storeu_epi16(out + (pixel + static_cast<std::size_t>(p)) * pixelStride,
                                 channelLanes, rounded);
      }
    }
  }
}

LOOM_AVX512 void deinterleaveFloat(const float* interleaved, int channels, std::size_t pixels, float* planar,
                                   std::size_t planeStride) {
  // On this side the pixel runs are packed: each pixel's channels lie `channels` floats apart with
  // no gap.
  const std::size_t stride = static_cast<std::size_t>(channels);
  for (int first = 0; first < channels; first += kBlock) {
    const int groupChannels = std::min(kBlock, channels - first);
    const __mmask16 channelLanes = firstLanes(groupChannels);
    float* group = planar + static_cast<std::size_t>(first) * planeStride;
    for (std::size_t pixel = 0; pixel < pixels; pixel += kBlock) {
      const int blockPixels = static_cast<int>(std::min<std::size_t>(kBlock, pixels - pixel));
      __m512 r[kBlock];
      for (int p = 0; p < kBlock; ++p) {
        // Here the rows are pixels and the lanes are channels, the reverse of interleaving.
        // Missing pixels read as zero rows.
        r[p] = p < blockPixels ? _mm512_maskz_loadu_ps(channelLanes, interleaved + (pixel + static_cast<std::size_t>(p)) *
                                                                                        stride +
                                                                           static_cast<std::size_t>(first))
                               : _mm512_setzero_ps();
      }
      // After the transpose, r[c] holds channel c's values for the block's 16 pixels.
      transpose16x16(r);
      const __mmask16 pixelLanes = firstLanes(blockPixels);
      for (int c = 0; c < groupChannels; ++c) {
        // The pixel mask keeps a partial last block from writing past `pixels` in any plane.
        _mm512_mask_storeu_ps(group + static_cast<std::size_t>(c) * planeStride + pixel, pixelLanes, r[c]);
      }
    }
  }
}

}  // namespace

bool channelInterleavingAvailable() { return avx512Allowed(); }

bool bf16ChannelInterleavingAvailable() { return avx512Bf16Allowed(); }

void interleaveChannels(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                        float* interleaved, std::size_t pixelStride) {
  // No CPU check happens here. The kernel uses AVX-512 unconditionally, so callers test
  // channelInterleavingAvailable first.
  interleaveFloat(planar, planeStride, channels, pixels, interleaved, pixelStride);
}

void interleaveChannelsToBf16(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                              std::uint16_t* interleaved, std::size_t pixelStride) {
  // The bfloat16 conversion instruction also needs bf16ChannelInterleavingAvailable to be true.
  interleaveBf16(planar, planeStride, channels, pixels, interleaved, pixelStride);
}

void deinterleaveChannels(const float* interleaved, int channels, std::size_t pixels, float* planar,
                          std::size_t planeStride) {
  deinterleaveFloat(interleaved, channels, pixels, planar, planeStride);
}

}  // namespace platform
