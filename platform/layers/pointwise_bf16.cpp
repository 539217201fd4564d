// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/pointwise_bf16.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "platform/core/widest_vectors.h"
#include "platform/imaging/parallel_pieces.h"
#include "platform/layers/convolution_precision.h"
#include "platform/layers/onednn_thread_context.h"

namespace platform {

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

dnnl::post_ops activationPostOps(const ConvolutionActivation& activation) {
  dnnl::post_ops ops;
  switch (activation.kind) {
    case ConvolutionActivation::Kind::None: break;
    case ConvolutionActivation::Kind::Relu:
      ops.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, activation.alpha, 0.f);
      break;
    case ConvolutionActivation::Kind::Clip:
      ops.append_eltwise(1.f, dnnl::algorithm::eltwise_clip, activation.alpha, activation.beta);
      break;
  }
  return ops;
}

// Round to nearest, ties to even; the values are finite.
inline uint16_t toBf16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits += 0x7FFF + ((bits >> 16) & 1);
  return static_cast<uint16_t>(bits >> 16);
}

float fromBf16(uint16_t value) {
  const uint32_t bits = static_cast<uint32_t>(value) << 16;
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

LOOM_WIDEST_VECTORS void convertToBf16(const float* values, uint16_t* out, long count) {
  for (long i = 0; i < count; ++i) out[i] = toBf16(values[i]);
}

// oneDNN's fast bfloat16 product takes no bias (with one it falls back to
// reference code), so the bias rides in the product itself: two more input
// rows of ones, and two more weight columns holding the bias split into a
// bfloat16 value and the bfloat16 remainder, which together keep about 16
// bits of it. The activation follows inside the product.
constexpr int kBiasRows = 2;
constexpr uint16_t kBf16One = 0x3F80;

// One product over a band of `width` pixels of an image `pixels` wide: the
// converted band comes from the thread's scratch memory, the output goes
// straight into the image's rows.
struct BandProduct {
  long width = 0;
  dnnl::matmul product;
  memory::desc extendedInput, output;
  std::size_t convertedBytes = 0, scratchpadBytes = 0;
};

// Bands per pool thread at least, where there are several: a thread that
// another process slows takes fewer of them.
constexpr int kMinBandsPerThread = 4;
// Narrower bands would spend more on planning and calls than they save.
constexpr long kMinBandPixels = 1024;

}  // namespace

struct Bf16PointwiseConvolution::Plan {
  int inputChannels = 0, outputChannels = 0;
  // 2 where the layer keeps its weights' remainder: each weight is held as
  // a bfloat16 value and the bfloat16 remainder (about 16 bits together),
  // and the product runs over both, the input rows twice. It costs half the
  // speed-up (see bf16PointwisePays).
  int weightParts = 1;
  ConvolutionActivation activation;
  memory weights;  // [out][weightParts * in + bias rows], bfloat16
  // For the pixel count last seen: the band widths (at most two) and the
  // product for each.
  long pixels = -1;
  long bandWidth = 0;
  int bands = 0;
  std::vector<BandProduct> products;

  const BandProduct* productFor(long width) const {
    for (const BandProduct& p : products) {
      if (p.width == width) return &p;
    }
    return nullptr;
  }

  bool planFor(long count) {
    if (count == pixels) return true;
    products.clear();
    pixels = -1;
    const int threads = std::max(1, cv::getNumThreads());
    bands = threads == 1 ? 1
                         : static_cast<int>(std::clamp<long>(count / kMinBandPixels, 1, kMinBandsPerThread * threads));
    bandWidth = (count + bands - 1) / bands;
    bands = static_cast<int>((count + bandWidth - 1) / bandWidth);
    for (long width : {bandWidth, count - bandWidth * (bands - 1)}) {
      if (productFor(width)) continue;
      BandProduct band;
      band.width = width;
      const memory::dim in = inputChannels, out = outputChannels;
      band.extendedInput = memory::desc({weightParts * in + kBiasRows, width}, Type::bf16, Tag::ab);
      band.output = memory::desc({out, width}, Type::f32, memory::dims{count, 1});
      const std::size_t rows = static_cast<std::size_t>(weightParts * in + kBiasRows);
      band.convertedBytes = (sizeof(uint16_t) * rows * static_cast<std::size_t>(width) + 63) / 64 * 64;
      try {
        dnnl::primitive_attr attributes;
        attributes.set_post_ops(activationPostOps(activation));
        // The product's scratch memory comes from the calling thread, so the
        // layer may run on any thread (oneDNN's own is shared per thread and
        // ties a primitive to the thread that made it).
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        // output [out][width] = weights [out][in + 2] x input [in + 2][width]
        dnnl::matmul::desc description(weights.get_desc(), band.extendedInput, band.output);
        dnnl::matmul::primitive_desc planned(description, attributes, oneDnnEngine());
        band.scratchpadBytes = planned.scratchpad_desc().get_size();
        band.product = dnnl::matmul(planned);
      } catch (const dnnl::error&) {
        products.clear();
        return false;
      }
      products.push_back(std::move(band));
    }
    pixels = count;
    return true;
  }

  // Band `index` of one image.
  void runBand(const float* input, float* output, int index) const {
    const long first = bandWidth * index;
    const long width = std::min(bandWidth, pixels - first);
    const BandProduct& band = *productFor(width);
    const dnnl::engine& engine = oneDnnEngine();
    OneDnnThreadContext& context = OneDnnThreadContext::current();
    std::byte* scratch = context.scratch(band.convertedBytes + band.scratchpadBytes);
    auto* converted = reinterpret_cast<uint16_t*>(scratch);
    for (int channel = 0; channel < inputChannels; ++channel) {
      uint16_t* row = converted + channel * width;
      convertToBf16(input + channel * pixels + first, row, width);
      if (weightParts == 2) std::memcpy(converted + (inputChannels + channel) * width, row, sizeof(uint16_t) * width);
    }
    std::fill(converted + weightParts * inputChannels * width,
              converted + (weightParts * inputChannels + kBiasRows) * width, kBf16One);
    memory extended(band.extendedInput, engine, converted);
    memory target(band.output, engine, output + first);
    memory scratchpad({{static_cast<memory::dim>(band.scratchpadBytes)}, Type::u8, Tag::x}, engine,
                      scratch + band.convertedBytes);
    band.product.execute(context.stream(), {{DNNL_ARG_SRC, weights},
                                            {DNNL_ARG_WEIGHTS, extended},
                                            {DNNL_ARG_DST, target},
                                            {DNNL_ARG_SCRATCHPAD, scratchpad}});
    context.stream().wait();
  }
};

bool bf16PointwisePays(int inputChannels, int outputChannels) {
  return bf16Hardware() == Bf16Hardware::Amx && inputChannels >= kMinBf16InputChannels &&
         outputChannels >= kMinBf16OutputChannels;
}

Bf16PointwiseConvolution::Bf16PointwiseConvolution(const float* weights, const float* bias,
                                                   const ConvolutionActivation& activation, int inputChannels,
                                                   int outputChannels, bool keepWeightRemainder)
    : plan_(std::make_unique<Plan>()) {
  plan_->inputChannels = inputChannels;
  plan_->outputChannels = outputChannels;
  plan_->weightParts = keepWeightRemainder ? 2 : 1;
  plan_->activation = activation;
  const int weightParts = plan_->weightParts;
  const memory::dim columns = weightParts * inputChannels + kBiasRows;
  plan_->weights = memory({{outputChannels, columns}, Type::bf16, Tag::ab}, oneDnnEngine());
  auto* extended = static_cast<uint16_t*>(plan_->weights.get_data_handle());
  for (int out = 0; out < outputChannels; ++out) {
    uint16_t* row = extended + out * columns;
    for (int in = 0; in < inputChannels; ++in) {
      const float w = weights[static_cast<long>(out) * inputChannels + in];
      row[in] = toBf16(w);
      if (weightParts == 2) row[inputChannels + in] = toBf16(w - fromBf16(row[in]));
    }
    uint16_t* biasColumns = row + weightParts * inputChannels;
    biasColumns[0] = toBf16(bias[out]);
    biasColumns[1] = toBf16(bias[out] - fromBf16(biasColumns[0]));
  }
}

Bf16PointwiseConvolution::~Bf16PointwiseConvolution() = default;

bool Bf16PointwiseConvolution::run(const float* input, float* output, int batch, long pixels) {
  if (batch <= 0 || pixels <= 0) return true;
  Plan& plan = *plan_;
  if (!plan.planFor(pixels)) return false;
  const long inputValues = static_cast<long>(plan.inputChannels) * pixels;
  const long outputValues = static_cast<long>(plan.outputChannels) * pixels;
  parallelForPieces(batch * plan.bands, [&](const cv::Range& range) {
    for (int piece = range.start; piece < range.end; ++piece) {
      const int image = piece / plan.bands;
      plan.runBand(input + image * inputValues, output + image * outputValues, piece % plan.bands);
    }
  });
  return true;
}

}  // namespace platform
