// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace loomtest {

// A float constant of the graph, as exporters write weights and a Resize's
// roi and scales.
onnx::TensorProto& addFloatInitializer(onnx::GraphProto& graph, const std::string& name,
                                       const std::vector<int64_t>& dims, const std::vector<float>& values);

}  // namespace loomtest
