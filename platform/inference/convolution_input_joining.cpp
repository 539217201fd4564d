// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/convolution_input_joining.h"

#include "platform/layers/onednn_convolution_layer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform {

namespace {

using onnx::AttributeProto;
using onnx::GraphProto;
using onnx::NodeProto;

const AttributeProto* attribute(const NodeProto& node, const std::string& name) {
  for (const AttributeProto& a : node.attribute()) {
    if (a.name() == name) return &a;
  }
  return nullptr;
}

// The convolution a Conv node describes as far as choosing its layer goes:
// channels, groups and kernel from its constant 4-D weights.
std::optional<ConvolutionShape> shapeOf(const NodeProto& conv,
                                        const std::map<std::string, const onnx::TensorProto*>& initializers) {
  if (conv.input_size() < 2) return std::nullopt;
  auto weights = initializers.find(conv.input(1));
  if (weights == initializers.end() || weights->second->dims_size() != 4) return std::nullopt;
  const AttributeProto* group = attribute(conv, "group");
  ConvolutionShape s;
  s.groups = group ? static_cast<int>(group->i()) : 1;
  s.outputChannels = static_cast<int>(weights->second->dims(0));
  s.inputChannels = static_cast<int>(weights->second->dims(1)) * s.groups;
  s.kernelHeight = static_cast<int>(weights->second->dims(2));
  s.kernelWidth = static_cast<int>(weights->second->dims(3));
  return s;
}

bool joinsChannels(const NodeProto& concat) {
  const AttributeProto* axis = attribute(concat, "axis");
  return concat.op_type() == "Concat" && concat.input_size() >= 2 && axis && axis->i() == 1;
}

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

  std::map<std::string, const NodeProto*> joinOf;  // by the joined tensor's name
  for (const NodeProto& node : graph.node()) {
    if (!joinsChannels(node) || node.output_size() != 1 || uses[node.output(0)] != 1) continue;
    // The parts become layer inputs: each must be a tensor a node makes or
    // the network's input (not a constant, which the importer would take
    // for a weight), and each only once.
    std::set<std::string> parts;
    bool made = true;
    for (const std::string& part : node.input()) {
      const bool computed = producer.count(part) ? producer.at(part)->op_type() != "Constant"
                                                 : graphInputs.count(part) && !initializers.count(part);
      made = made && computed && parts.insert(part).second;
    }
    if (made) joinOf[node.output(0)] = &node;
  }

  // Each handed-over join goes, and its convolution reads the parts: they
  // were made before the join, so the order stays one in which every
  // tensor is made before it is read.
  std::set<std::string> handedOver;
  for (const NodeProto& node : graph.node()) {
    if (node.op_type() != "Conv" || node.input_size() < 2 || node.input_size() > 3) continue;
    const std::optional<ConvolutionShape> shape = shapeOf(node, initializers);
    if (joinOf.count(node.input(0)) && shape && takesParts(*shape)) handedOver.insert(node.input(0));
  }
  google::protobuf::RepeatedPtrField<NodeProto> rewritten;
  for (const NodeProto& node : graph.node()) {
    if (joinsChannels(node) && node.output_size() == 1 && handedOver.count(node.output(0))) continue;
    NodeProto& kept = *rewritten.Add() = node;
    if (node.op_type() == "Conv" && handedOver.count(node.input(0))) {
      const NodeProto& join = *joinOf.at(node.input(0));
      kept.set_input(0, join.input(0));
      for (int i = 1; i < join.input_size(); ++i) kept.add_input(join.input(i));
      AttributeProto& parts = *kept.add_attribute();
      parts.set_name(kInputPartsAttribute);
      parts.set_type(AttributeProto::INT);
      parts.set_i(join.input_size());
    }
  }
  graph.mutable_node()->Swap(&rewritten);
  return static_cast<int>(handedOver.size());
}

}  // namespace platform
