// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/convolution_precision.h"

#include <oneapi/dnnl/dnnl.hpp>

namespace platform {

Bf16Hardware bf16Hardware() {
  static const Bf16Hardware hardware = [] {
    switch (dnnl::get_effective_cpu_isa()) {
      case dnnl::cpu_isa::avx512_core_amx: return Bf16Hardware::Amx;
      case dnnl::cpu_isa::avx512_core_bf16: return Bf16Hardware::Avx512;
      default: return Bf16Hardware::None;
    }
  }();
  return hardware;
}

ConvolutionPrecision fastestPrecision() {
  return bf16Hardware() == Bf16Hardware::Amx ? ConvolutionPrecision::Bf16 : ConvolutionPrecision::Float;
}

}  // namespace platform
