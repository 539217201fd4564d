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

// Bfloat16 wherever the CPU computes it natively (AMX or AVX512-BF16). The
// layers bound by memory rather than by their products decide for
// themselves: the 1x1 product takes it only with AMX (bf16PointwisePays).
//
// Without AMX, whether bfloat16 pays depends on the core, not only on the
// instruction set. Where the AVX512-BF16 dot product runs at twice float's
// rate, bfloat16 convolutions on the matting network's shapes were measured
// at 2.1x to 3.9x of float on one thread. An AMX CPU capped to AVX512-BF16
// (ONEDNN_MAX_CPU_ISA) runs that dot product at float's rate, and there they
// take 1.0x to 2.9x the time of our float convolutions (Winograd for 3x3,
// bench/layer_precision_speed): a capped CPU tests the arithmetic of a CPU
// without AMX, not its speed.
ConvolutionPrecision fastestPrecision();

}  // namespace platform
