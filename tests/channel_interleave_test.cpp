// SPDX-License-Identifier: Apache-2.0
// Our planar/interleaved conversions stand in for oneDNN's reorders, so they
// must give oneDNN's bytes: every channel count around the 16-channel
// groups, pixel runs around the 16-pixel blocks, planes further apart than
// the run (a band of rows inside a tensor), and the values whose bfloat16
// rounding is a tie or a special case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "platform/layers/channel_interleave.h"
#include "platform/layers/onednn_thread_context.h"

namespace {

using tag = dnnl::memory::format_tag;
using data_type = dnnl::memory::data_type;

struct Layout {
  int channels;
  std::size_t pixels;
  std::size_t planeStride;
};

const Layout kLayouts[] = {{1, 1, 1}, {3, 17, 40}, {16, 16, 16}, {17, 33, 50}, {35, 250, 260}, {64, 15, 15}, {96, 1000, 1003}};

// Planar values with the awkward cases mixed in: exact bfloat16 ties
// (both parities), values that round up into the next binade, infinities,
// a NaN, negative zero and subnormals.
std::vector<float> planarValues(const Layout& run) {
  std::vector<float> values(static_cast<std::size_t>(run.channels) * run.planeStride);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-4.f, 4.f);
  for (float& v : values) v = spread(random);
  const std::uint32_t specials[] = {0x3f808000u, 0x3f818000u, 0x3fffffffu, 0x7f800000u, 0xff800000u,
                                    0x7fc00001u, 0x80000000u, 0x00000001u, 0x00400000u, 0x3f80ffffu};
  for (std::size_t i = 0; i < values.size(); i += 7) {
    std::memcpy(&values[i], &specials[(i / 7) % std::size(specials)], sizeof(float));
  }
  return values;
}

// oneDNN's reorder between the planar run and the dense interleaved one.
std::vector<std::byte> onednnReorder(const Layout& run, data_type interleavedType, bool toInterleaved,
                                     std::vector<std::byte> source) {
  const dnnl::engine& engine = platform::oneDnnEngine();
  const dnnl::memory::dim p = static_cast<dnnl::memory::dim>(run.pixels);
  const dnnl::memory::desc planar({1, run.channels, 1, p}, data_type::f32,
                                  dnnl::memory::dims{run.channels * static_cast<dnnl::memory::dim>(run.planeStride),
                                                     static_cast<dnnl::memory::dim>(run.planeStride), p, 1});
  const dnnl::memory::desc interleaved({1, run.channels, 1, p}, interleavedType, tag::acdb);
  const dnnl::memory::desc& from = toInterleaved ? planar : interleaved;
  const dnnl::memory::desc& to = toInterleaved ? interleaved : planar;
  std::vector<std::byte> target(toInterleaved ? to.get_size() : run.channels * run.planeStride * sizeof(float));
  dnnl::memory in(from, engine, source.data()), out(to, engine, target.data());
  dnnl::stream& stream = platform::OneDnnThreadContext::current().stream();
  dnnl::reorder(in, out).execute(stream, in, out);
  stream.wait();
  return target;
}

template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(ChannelInterleave, GivesOneDnnsReorderBytes) {
  if (!platform::channelInterleavingAvailable()) GTEST_SKIP() << "no AVX-512 here (or oneDNN capped below it)";
  for (const Layout& run : kLayouts) {
    SCOPED_TRACE(testing::Message() << run.channels << " channels, " << run.pixels << " pixels, planes "
                                    << run.planeStride << " apart");
    const std::vector<float> planar = planarValues(run);
    const std::size_t interleavedCount = static_cast<std::size_t>(run.channels) * run.pixels;

    std::vector<float> interleaved(interleavedCount);
    platform::interleaveChannels(planar.data(), run.planeStride, run.channels, run.pixels, interleaved.data(),
                                 run.channels);
    EXPECT_EQ(bytesOf(interleaved), onednnReorder(run, data_type::f32, true, bytesOf(planar)));

    if (platform::bf16ChannelInterleavingAvailable()) {
      std::vector<std::uint16_t> rounded(interleavedCount);
      platform::interleaveChannelsToBf16(planar.data(), run.planeStride, run.channels, run.pixels, rounded.data(),
                                       run.channels);
      EXPECT_EQ(bytesOf(rounded), onednnReorder(run, data_type::bf16, true, bytesOf(planar)));
    }

    // Back to planes: the values between one plane's run and the next are
    // not the run's, and must be left as they were.
    std::vector<float> back(planar.size(), -7.f);
    platform::deinterleaveChannels(interleaved.data(), run.channels, run.pixels, back.data(), run.planeStride);
    std::vector<float> expected(planar.size(), -7.f);
    for (int c = 0; c < run.channels; ++c) {
      std::memcpy(&expected[c * run.planeStride], &planar[c * run.planeStride], run.pixels * sizeof(float));
    }
    EXPECT_EQ(bytesOf(back), bytesOf(expected));
  }
}

}  // namespace
