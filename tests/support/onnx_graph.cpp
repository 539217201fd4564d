// SPDX-License-Identifier: Apache-2.0
#include "tests/support/onnx_graph.h"

namespace loomtest {

// Values are stored in float_data, and the count of values is not checked against the product of
// dims. The reference points at the tensor inside graph.
onnx::TensorProto& addFloatInitializer(onnx::GraphProto& graph, const std::string& name,
                                       const std::vector<int64_t>& dims, const std::vector<float>& values) {
  onnx::TensorProto& tensor = *graph.add_initializer();
  tensor.set_name(name);
  tensor.set_data_type(onnx::TensorProto::FLOAT);
  for (int64_t d : dims) tensor.add_dims(d);
  for (float v : values) tensor.add_float_data(v);
  return tensor;
}

}  // namespace loomtest
