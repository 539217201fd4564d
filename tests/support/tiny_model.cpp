// SPDX-License-Identifier: Apache-2.0
#include "tests/support/tiny_model.h"

#include <initializer_list>

#include <onnx/onnx_pb.h>

namespace loomtest {

// IR version 6 with opset 11. Conv with no bias and three weights of 0.3 makes pha equal 0.3 times
// the sum of the three input channels at each pixel. Example: inputs 1, 1, 1 give about 0.9.
std::string tinyMattingModel() {
  onnx::ModelProto model;
  model.set_ir_version(6);
  model.add_opset_import()->set_version(11);
  auto* graph = model.mutable_graph();
  // Sets a float element type and fixed dimensions on an input or output.
  auto shaped = [](onnx::ValueInfoProto* value, const char* name, std::initializer_list<int> dims) {
    value->set_name(name);
    value->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    for (int d : dims) value->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim()->set_dim_value(d);
  };
  shaped(graph->add_input(), "src", {1, 3, 64, 64});
  shaped(graph->add_output(), "pha", {1, 1, 64, 64});
  auto* conv = graph->add_node();
  conv->set_op_type("Conv");
  // Conv takes data first, then weights. The default stride 1 and no padding keep 64x64.
  for (const char* input : {"src", "w"}) conv->add_input(input);
  conv->add_output("pha");
  auto* kernel = conv->add_attribute();
  kernel->set_name("kernel_shape");
  kernel->set_type(onnx::AttributeProto::INTS);
  kernel->add_ints(1);
  kernel->add_ints(1);
  auto* weights = graph->add_initializer();
  weights->set_name("w");
  weights->set_data_type(onnx::TensorProto::FLOAT);
  for (int d : {1, 3, 1, 1}) weights->add_dims(d);
  for (int i = 0; i < 3; ++i) weights->add_float_data(0.3f);
  return model.SerializeAsString();
}

}  // namespace loomtest
