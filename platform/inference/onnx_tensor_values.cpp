// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/onnx_tensor_values.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// When a node lists several attributes of that name, the first one is returned. The pointer is
// into the node.
const onnx::AttributeProto* attributeNamed(const onnx::NodeProto& node, const std::string& name) {
  for (const onnx::AttributeProto& attribute : node.attribute()) {
    if (attribute.name() == name) return &attribute;
  }
  return nullptr;
}

std::optional<std::vector<double>> tensorNumbers(const onnx::TensorProto& t) {
  using onnx::TensorProto;
  std::vector<double> values;
  const std::string& raw = t.raw_data();
  // Reads raw_data as consecutive values of the sample's type, in the host's byte order. Each
  // value is copied out with memcpy, so unaligned bytes are read correctly. Example: 10 raw bytes
  // of an int32 tensor give two values, and the last 2 bytes are dropped.
  auto fromRaw = [&](auto sample) {
    using T = decltype(sample);
    for (size_t i = 0; i + sizeof(T) <= raw.size(); i += sizeof(T)) {
      T v;
      std::memcpy(&v, raw.data() + i, sizeof(T));
      values.push_back(static_cast<double>(v));
    }
  };
  // A tensor with both raw bytes and typed values yields both, raw first. One with neither yields
  // an empty vector, not none.
  switch (t.data_type()) {
    case TensorProto::FLOAT:
      if (!raw.empty()) fromRaw(float{});
      for (float v : t.float_data()) values.push_back(v);
      break;
    case TensorProto::DOUBLE:
      if (!raw.empty()) fromRaw(double{});
      for (double v : t.double_data()) values.push_back(v);
      break;
    case TensorProto::INT64:
      if (!raw.empty()) fromRaw(int64_t{});
      for (int64_t v : t.int64_data()) values.push_back(static_cast<double>(v));
      break;
    case TensorProto::INT32:
      if (!raw.empty()) fromRaw(int32_t{});
      for (int32_t v : t.int32_data()) values.push_back(v);
      break;
    default: return std::nullopt;
  }
  return values;
}

// When an initializer and a Constant node share an output name, the Constant's tensor replaces the
// initializer's entry. A Constant given only through attributes other than a "value" tensor is not
// recorded.
OnnxConstants::OnnxConstants(const onnx::GraphProto& graph) {
  for (const onnx::TensorProto& tensor : graph.initializer()) tensors_[tensor.name()] = &tensor;
  for (const onnx::NodeProto& node : graph.node()) {
    if (node.op_type() != "Constant" || node.output_size() != 1) continue;
    for (const auto& attribute : node.attribute()) {
      if (attribute.name() == "value" && attribute.has_t()) tensors_[node.output(0)] = &attribute.t();
    }
  }
}

// Values are decoded afresh on every call. A name that is not a constant, or a constant of another
// element type, gives none.
std::optional<std::vector<double>> OnnxConstants::numbers(const std::string& name) const {
  auto found = tensors_.find(name);
  if (found == tensors_.end()) return std::nullopt;
  return tensorNumbers(*found->second);
}

}  // namespace platform
