// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/convolution_input_joining.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/inference/onnx_tensor_values.h"
#include "platform/layers/fusing_convolution_layer.h"

namespace platform {

namespace {

using onnx::AttributeProto;
using onnx::GraphProto;
using onnx::NodeProto;

// The convolution a Conv node describes as far as choosing its layer goes:
// channels, groups and kernel from its constant 4-D weights.
std::optional<ConvolutionShape> shapeOf(const NodeProto& conv,
                                        const std::map<std::string, const onnx::TensorProto*>& initializers) {
  if (conv.input_size() < 2) return std::nullopt;
  auto weights = initializers.find(conv.input(1));
  if (weights == initializers.end() || weights->second->dims_size() != 4) return std::nullopt;
  const AttributeProto* group = attributeNamed(conv, "group");
  ConvolutionShape s;
  s.groups = group ? static_cast<int>(group->i()) : 1;
  s.outputChannels = static_cast<int>(weights->second->dims(0));
  s.inputChannels = static_cast<int>(weights->second->dims(1)) * s.groups;
  s.kernelHeight = static_cast<int>(weights->second->dims(2));
  s.kernelWidth = static_cast<int>(weights->second->dims(3));
  return s;
}

bool joinsChannels(const NodeProto& concat) {
  const AttributeProto* axis = attributeNamed(concat, "axis");
  return concat.op_type() == "Concat" && concat.input_size() >= 2 && axis && axis->i() == 1;
}

std::string text(const NodeProto& node, const std::string& name) {
  const AttributeProto* a = attributeNamed(node, name);
  return a ? a->s() : std::string();
}

// Whether a Resize doubles its input's height and width, bilinear with
// half-pixel centres, exactly as bilinearResizePlanes does: scales given as
// a constant 1, 1, 2, 2, and the coordinate mode written out (before opset
// 11 there was none, and the mapping was another).
bool doublesBilinear(const NodeProto& resize, const OnnxConstants& constants) {
  if (resize.op_type() != "Resize" || resize.input_size() < 3 || resize.input_size() > 4 ||
      (resize.input_size() == 4 && !resize.input(3).empty())) {
    return false;
  }
  const std::string mapping = text(resize, "coordinate_transformation_mode");
  for (const char* other : {"exclude_outside", "antialias", "axes", "keep_aspect_ratio_policy"}) {
    const AttributeProto* a = attributeNamed(resize, other);
    if (a && !(a->type() == AttributeProto::INT && a->i() == 0)) return false;
  }
  const std::optional<std::vector<double>> scales = constants.numbers(resize.input(2));
  // pytorch_half_pixel differs from half_pixel only for outputs one pixel wide.
  return text(resize, "mode") == "linear" && (mapping == "half_pixel" || mapping == "pytorch_half_pixel") && scales &&
         *scales == std::vector<double>{1, 1, 2, 2};
}

// How a convolution reads its input once rewritten.
struct Parts {
  std::vector<std::string> tensors;
  std::vector<int64_t> doubled;  // indices into tensors
  const NodeProto* join = nullptr;
  std::vector<const NodeProto*> resizes;
};

}  // namespace

int joinConvolutionInputs(onnx::ModelProto& model, const std::function<bool(const ConvolutionShape&)>& takesParts) {
  GraphProto& graph = *model.mutable_graph();
  std::map<std::string, const onnx::TensorProto*> initializers;
  for (const onnx::TensorProto& tensor : graph.initializer()) initializers[tensor.name()] = &tensor;
  std::map<std::string, const NodeProto*> producer;
  std::map<std::string, int> uses;
  for (const NodeProto& node : graph.node()) {
    for (const std::string& output : node.output()) producer[output] = &node;
    for (const std::string& input : node.input()) ++uses[input];
  }
  for (const auto& output : graph.output()) uses[output.name()] += 2;  // must stay a tensor of its own
  std::set<std::string> graphInputs;
  for (const auto& input : graph.input()) graphInputs.insert(input.name());
  const OnnxConstants constants(graph);

  // A tensor read by one node only, and made by `op`.
  auto onlyReaderOf = [&](const std::string& tensor, const char* op) -> const NodeProto* {
    auto made = producer.find(tensor);
    if (made == producer.end() || made->second->op_type() != op || made->second->output_size() != 1) return nullptr;
    return uses[tensor] == 1 ? made->second : nullptr;
  };
  // The parts become layer inputs: each must be a tensor a node makes or
  // the network's input (not a constant, which the importer would take for
  // a weight), and each only once.
  auto computed = [&](const std::string& tensor) {
    return producer.count(tensor) ? producer.at(tensor)->op_type() != "Constant"
                                  : graphInputs.count(tensor) && !initializers.count(tensor);
  };

  std::map<const NodeProto*, Parts> rewrites;  // by convolution
  std::set<const NodeProto*> removed;
  for (const NodeProto& conv : graph.node()) {
    if (conv.op_type() != "Conv" || conv.input_size() < 2 || conv.input_size() > 3) continue;
    const std::optional<ConvolutionShape> shape = shapeOf(conv, initializers);
    if (!shape || !takesParts(*shape)) continue;
    Parts parts;
    parts.join = onlyReaderOf(conv.input(0), "Concat");
    if (parts.join && !joinsChannels(*parts.join)) parts.join = nullptr;
    if (parts.join) {
      parts.tensors.assign(parts.join->input().begin(), parts.join->input().end());
    } else {
      parts.tensors = {conv.input(0)};
    }
    for (std::size_t i = 0; i < parts.tensors.size(); ++i) {
      const NodeProto* resize = onlyReaderOf(parts.tensors[i], "Resize");
      if (resize && doublesBilinear(*resize, constants)) {
        parts.tensors[i] = resize->input(0);
        parts.doubled.push_back(static_cast<int64_t>(i));
        parts.resizes.push_back(resize);
      }
    }
    std::set<std::string> distinct;
    bool usable = parts.join || !parts.doubled.empty();
    for (const std::string& tensor : parts.tensors) usable = usable && computed(tensor) && distinct.insert(tensor).second;
    if (!usable) continue;
    if (parts.join) removed.insert(parts.join);
    removed.insert(parts.resizes.begin(), parts.resizes.end());
    rewrites[&conv] = parts;
  }

  // The join and the doublings go, and the convolution reads their inputs:
  // these were made before them, so every tensor is still made before it
  // is read.
  google::protobuf::RepeatedPtrField<NodeProto> rewritten;
  for (const NodeProto& node : graph.node()) {
    if (removed.count(&node)) continue;
    NodeProto& kept = *rewritten.Add() = node;
    auto parts = rewrites.find(&node);
    if (parts == rewrites.end()) continue;
    const std::vector<std::string>& tensors = parts->second.tensors;
    kept.set_input(0, tensors[0]);
    for (std::size_t i = 1; i < tensors.size(); ++i) kept.add_input(tensors[i]);
    AttributeProto& count = *kept.add_attribute();
    count.set_name(kInputPartsAttribute);
    count.set_type(AttributeProto::INT);
    count.set_i(static_cast<int64_t>(tensors.size()));
    if (!parts->second.doubled.empty()) {
      AttributeProto& doubled = *kept.add_attribute();
      doubled.set_name(kDoubledPartsAttribute);
      doubled.set_type(AttributeProto::INTS);
      for (int64_t i : parts->second.doubled) doubled.add_ints(i);
    }
  }
  graph.mutable_node()->Swap(&rewritten);
  return static_cast<int>(rewrites.size());
}

}  // namespace platform
