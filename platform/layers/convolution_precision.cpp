// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/convolution_precision.h"

#include <oneapi/dnnl/dnnl.hpp>

namespace platform {

Bf16Hardware bf16Hardware() {
  // A function-local static is initialised once, and safely across threads, so oneDNN is queried a
  // single time per process.
  static const Bf16Hardware hardware = [] {
    // Only these two exact ISA values count as native; any other value oneDNN reports yields None.
    switch (dnnl::get_effective_cpu_isa()) {
      case dnnl::cpu_isa::avx512_core_amx: return Bf16Hardware::Amx;
      case dnnl::cpu_isa::avx512_core_bf16: return Bf16Hardware::Avx512;
      default: return Bf16Hardware::None;
    }
  }();
  return hardware;
}

const char* bf16HardwareName(Bf16Hardware hardware) {
  switch (hardware) {
    case Bf16Hardware::Amx: return "AMX (avx512_core_amx)";
    case Bf16Hardware::Avx512: return "AVX512-BF16 without AMX (avx512_core_bf16)";
    case Bf16Hardware::None: break;
  }
  return "no native bfloat16";
}

ConvolutionPrecision fastestPrecision() {
  // Both Amx and Avx512 select bfloat16.
  return bf16Hardware() == Bf16Hardware::None ? ConvolutionPrecision::Float : ConvolutionPrecision::Bf16;
}

}  // namespace platform
