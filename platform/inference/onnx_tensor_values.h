// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

namespace platform {

// The numbers a float, double, int64 or int32 tensor holds, in its raw bytes
// and then its typed field, as doubles; none for any other element type.
// Raw bytes short of a whole value are ignored.
std::optional<std::vector<double>> tensorNumbers(const onnx::TensorProto& tensor);

// A node's attribute of this name; null where it has none.
const onnx::AttributeProto* attributeNamed(const onnx::NodeProto& node, const std::string& name);

// Values of a graph's constant tensors, by name: initializers and Constant
// node outputs. Refers into the graph, which must outlive it unchanged.
class OnnxConstants {
 public:
  explicit OnnxConstants(const onnx::GraphProto& graph);
  std::optional<std::vector<double>> numbers(const std::string& name) const;

 private:
  std::map<std::string, const onnx::TensorProto*> tensors_;
};

}  // namespace platform
