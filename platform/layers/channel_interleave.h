// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Conversions between the planar layout that the network's tensors keep
// (one plane per channel) and the interleaved one (all channels of a pixel
// side by side) that oneDNN's fastest convolutions read and write. oneDNN's
// own reorder between the two ran at about a third of the memory's speed
// and cost the matting network more than its bfloat16 convolutions did;
// these move 16 channels of 16 pixels at a time through registers.
//
// Planar: `channels` planes of `pixels` floats, `planeStride` floats apart.
// Interleaved: `pixels` runs of `channels` values, `pixelStride` values
// apart (more than `channels` where these are some of a pixel's channels).

// Whether the conversions run here: they need AVX-512 (and AVX512-BF16 to
// write bfloat16), and follow what oneDNN is allowed to use, so that
// ONEDNN_MAX_CPU_ISA gives the path of a CPU without them.
bool channelInterleavingAvailable();
bool bf16ChannelInterleavingAvailable();

void interleaveChannels(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                        float* interleaved, std::size_t pixelStride);
// Rounded to the nearest bfloat16, ties to even, as oneDNN's reorder does.
void interleaveChannelsToBf16(const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                              std::uint16_t* interleaved, std::size_t pixelStride);
void deinterleaveChannels(const float* interleaved, int channels, std::size_t pixels, float* planar,
                          std::size_t planeStride);

}  // namespace platform
