// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace platform {

// The arithmetic of a convolution's products. Sums are float either way.
enum class ConvolutionPrecision {
  Float,
  // Inputs and weights rounded to bfloat16 (8 bits of mantissa).
  Bf16,
};

// What oneDNN will actually run on this CPU, after ONEDNN_MAX_CPU_ISA: the
// answer of the first call holds for the process, as oneDNN's does.
enum class Bf16Hardware {
  None,     // bfloat16 would be emulated: slower than float
  Avx512,   // AVX512-BF16 dot products, about twice float's rate
  Amx,      // AMX tiles, several times float's rate
};
Bf16Hardware bf16Hardware();

// Bfloat16 where the CPU computes it natively, float elsewhere.
ConvolutionPrecision fastestPrecision();

}  // namespace platform
