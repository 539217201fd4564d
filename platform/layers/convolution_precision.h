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
  Avx512,   // AVX512-BF16 dot products: twice float's rate on paper
  Amx,      // AMX tiles, several times float's rate
};
Bf16Hardware bf16Hardware();
// How reports name it, with oneDNN's own name for the instruction set.
const char* bf16HardwareName(Bf16Hardware hardware);

// Bfloat16 where it is the faster: on CPUs with AMX. With AVX512-BF16
// alone, oneDNN's bfloat16 convolutions run at 0.34x to 0.98x of the float
// ones that our layers use (Winograd for 3x3), once the input is converted
// (bench/layer_precision_speed), so those CPUs keep float.
ConvolutionPrecision fastestPrecision();

}  // namespace platform
