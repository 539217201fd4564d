// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace platform {

// Whether our own AVX-512 loops may run. They follow what oneDNN is allowed
// to use rather than what the CPU has, so that ONEDNN_MAX_CPU_ISA gives
// every layer the path of a CPU without them, and one cap tests all paths.
// avx512Allowed: the AVX-512 subsets of every CPU oneDNN calls avx512_core
// (F, BW, VL, DQ); avx512Bf16Allowed: with bfloat16 conversion as well.
bool avx512Allowed();
bool avx512Bf16Allowed();

}  // namespace platform
