// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/pointwise_bf16.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <oneapi/dnnl/dnnl.hpp>

#include "platform/core/widest_vectors.h"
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

}  // namespace

struct Bf16PointwiseConvolution::Plan {
  int inputChannels = 0, outputChannels = 0;
  ConvolutionActivation activation;
  memory weights;  // [out][in + bias rows], bfloat16
  // For the pixel count last seen.
  long pixels = -1;
  std::optional<dnnl::matmul> product;
  memory::desc extendedInput, outputFloat;
  std::size_t scratchpadBytes = 0;

  bool planFor(long count) {
    if (count == pixels) return true;
    const memory::dim in = inputChannels, out = outputChannels;
    extendedInput = memory::desc({in + kBiasRows, count}, Type::bf16, Tag::ab);
    outputFloat = memory::desc({out, count}, Type::f32, Tag::ab);
    try {
      dnnl::primitive_attr attributes;
      attributes.set_post_ops(activationPostOps(activation));
      // The product's scratch memory comes from the calling thread, so the
      // layer may run on any thread (oneDNN's own is shared per thread and
      // ties a primitive to the thread that made it).
      attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
      // output [out][pixels] = weights [out][in + 2] x input [in + 2][pixels]
      dnnl::matmul::desc description(weights.get_desc(), extendedInput, outputFloat);
      dnnl::matmul::primitive_desc planned(description, attributes, oneDnnEngine());
      scratchpadBytes = planned.scratchpad_desc().get_size();
      product.emplace(planned);
    } catch (const dnnl::error&) {
      pixels = -1;
      return false;
    }
    pixels = count;
    return true;
  }
};

bool Bf16PointwiseConvolution::available() {
  static const bool amx = [] {
    const dnnl::cpu_isa isa = dnnl::get_effective_cpu_isa();
    return isa == dnnl::cpu_isa::avx512_core_amx;
  }();
  return amx;
}

Bf16PointwiseConvolution::Bf16PointwiseConvolution(const float* weights, const float* bias,
                                                   const ConvolutionActivation& activation, int inputChannels,
                                                   int outputChannels)
    : plan_(std::make_unique<Plan>()) {
  plan_->inputChannels = inputChannels;
  plan_->outputChannels = outputChannels;
  plan_->activation = activation;
  const memory::dim columns = inputChannels + kBiasRows;
  plan_->weights = memory({{outputChannels, columns}, Type::bf16, Tag::ab}, oneDnnEngine());
  auto* extended = static_cast<uint16_t*>(plan_->weights.get_data_handle());
  for (int out = 0; out < outputChannels; ++out) {
    uint16_t* row = extended + out * columns;
    for (int in = 0; in < inputChannels; ++in) row[in] = toBf16(weights[static_cast<long>(out) * inputChannels + in]);
    row[inputChannels] = toBf16(bias[out]);
    row[inputChannels + 1] = toBf16(bias[out] - fromBf16(row[inputChannels]));
  }
}

Bf16PointwiseConvolution::~Bf16PointwiseConvolution() = default;

bool Bf16PointwiseConvolution::run(const float* input, float* output, int batch, long pixels) {
  if (batch <= 0 || pixels <= 0) return true;
  Plan& plan = *plan_;
  if (!plan.planFor(pixels)) return false;
  const dnnl::engine& engine = oneDnnEngine();
  OneDnnThreadContext& context = OneDnnThreadContext::current();
  const long inputValues = static_cast<long>(plan.inputChannels) * pixels;
  const long outputValues = static_cast<long>(plan.outputChannels) * pixels;
  // The converted input, then the product's scratchpad, 64-byte aligned.
  const std::size_t convertedBytes =
      (sizeof(uint16_t) * static_cast<std::size_t>(inputValues + kBiasRows * pixels) + 63) / 64 * 64;
  std::byte* scratch = context.scratch(convertedBytes + plan.scratchpadBytes);
  auto* converted = reinterpret_cast<uint16_t*>(scratch);
  std::fill(converted + inputValues, converted + inputValues + kBiasRows * pixels, kBf16One);
  memory extended(plan.extendedInput, engine, converted);
  memory scratchpad({{static_cast<memory::dim>(plan.scratchpadBytes)}, Type::u8, Tag::x}, engine,
                    scratch + convertedBytes);
  for (int image = 0; image < batch; ++image) {
    convertToBf16(input + image * inputValues, converted, inputValues);
    memory target(plan.outputFloat, engine, output + image * outputValues);
    plan.product->execute(context.stream(), {{DNNL_ARG_SRC, plan.weights},
                                             {DNNL_ARG_WEIGHTS, extended},
                                             {DNNL_ARG_DST, target},
                                             {DNNL_ARG_SCRATCHPAD, scratchpad}});
  }
  context.stream().wait();
  return true;
}

}  // namespace platform
