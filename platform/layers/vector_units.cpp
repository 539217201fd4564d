// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/vector_units.h"

#include <algorithm>
#include <initializer_list>

#include <oneapi/dnnl/dnnl.hpp>

namespace platform {

namespace {

// An exact match against the list, so any ISA that oneDNN reports but the list leaves out gives
// false.
bool effectiveIsaIsOneOf(std::initializer_list<dnnl::cpu_isa> enough) {
  const dnnl::cpu_isa effective = dnnl::get_effective_cpu_isa();
  return std::find(enough.begin(), enough.end(), effective) != enough.end();
}

}  // namespace

bool avx512Allowed() {
  // Evaluated once, on the first call, so a later change to oneDNN's cap is not seen.
  static const bool allowed = effectiveIsaIsOneOf({dnnl::cpu_isa::avx512_core, dnnl::cpu_isa::avx512_core_vnni,
                                                   dnnl::cpu_isa::avx512_core_bf16, dnnl::cpu_isa::avx512_core_amx});
  return allowed;
}

bool avx512Bf16Allowed() {
  static const bool allowed = effectiveIsaIsOneOf({dnnl::cpu_isa::avx512_core_bf16, dnnl::cpu_isa::avx512_core_amx});
  return allowed;
}

}  // namespace platform
