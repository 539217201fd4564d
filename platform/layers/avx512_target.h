// SPDX-License-Identifier: Apache-2.0
#pragma once

// For the files of our own AVX-512 loops, which are built for any x86-64
// and run only where vector_units.h allows them.
//
// GCC 12 takes the deliberately undefined source of AVX-512's unmasked
// shuffles, minima and maxima for an uninitialised value once they are
// inlined, and warns; they never read it. The warning stays off for the
// rest of the including file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

// The AVX-512 subsets of every CPU that oneDNN calls avx512_core (byte and
// word masks for partial stores); bfloat16 conversion comes with
// avx512_core_bf16 and AMX.
#define LOOM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))
#define LOOM_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16")))
