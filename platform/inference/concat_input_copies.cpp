// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/concat_input_copies.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

bool joinsChannels(const onnx::NodeProto& node) {
  if (node.op_type() != "Concat") return false;
  for (const onnx::AttributeProto& a : node.attribute()) {
    if (a.name() == "axis") return a.i() == 1;
  }
  return false;
}

}  // namespace

int copySharedConcatInputs(onnx::ModelProto& model) {
  onnx::GraphProto& graph = *model.mutable_graph();
  std::set<std::string> constants, graphInputs, made;
  for (const onnx::TensorProto& t : graph.initializer()) constants.insert(t.name());
  for (const onnx::ValueInfoProto& v : graph.input()) graphInputs.insert(v.name());
  std::map<std::string, int> readers;
  for (const onnx::NodeProto& node : graph.node()) {
    for (const std::string& input : node.input()) ++readers[input];
    for (const std::string& output : node.output()) made.insert(output);
  }
  for (const onnx::ValueInfoProto& v : graph.output()) ++readers[v.name()];
  std::set<std::string> taken = constants;
  taken.insert(graphInputs.begin(), graphInputs.end());
  taken.insert(made.begin(), made.end());
  for (const auto& [name, count] : readers) taken.insert(name);
  for (const onnx::NodeProto& node : graph.node()) taken.insert(node.name());

  // A Constant node's output is as fixed as an initializer.
  for (const onnx::NodeProto& node : graph.node()) {
    if (node.op_type() == "Constant") constants.insert(node.output().begin(), node.output().end());
  }
  // What OpenCV sees as a layer of its own with this Concat as its only
  // reader; anything else is copied in the join.
  auto unshared = [&](const std::string& name) {
    return made.count(name) && !graphInputs.count(name) && readers[name] == 1;
  };

  std::vector<std::pair<int, onnx::NodeProto>> insertions;  // before node index
  for (int index = 0; index < graph.node_size(); ++index) {
    onnx::NodeProto& join = *graph.mutable_node(index);
    if (!joinsChannels(join) || join.output_size() != 1) continue;
    bool anyUnshared = false, anyConstant = false;
    for (const std::string& input : join.input()) {
      anyUnshared |= unshared(input);
      anyConstant |= constants.count(input) > 0 || input.empty();
    }
    if (!anyUnshared || anyConstant) continue;
    for (int i = 0; i < join.input_size(); ++i) {
      if (unshared(join.input(i))) continue;
      // Named after the join's output, and never as any tensor the graph
      // already has: a second tensor of one name would make the importer
      // read the wrong one.
      std::string name = join.output(0) + "/own_copy_" + std::to_string(i);
      while (taken.count(name) || taken.count(name + "_output")) name += "_";
      taken.insert(name);
      taken.insert(name + "_output");
      onnx::NodeProto copy;
      copy.set_op_type(kChannelCopyOp);
      copy.set_name(name);
      copy.add_input(join.input(i));
      copy.add_output(name + "_output");
      // The same tensor joined twice still has two readers after one copy;
      // each occurrence gets its own.
      join.set_input(i, copy.output(0));
      insertions.emplace_back(index, copy);
    }
  }
  if (insertions.empty()) return 0;
  // Nodes stay in topological order: each copy goes right before its join.
  std::vector<onnx::NodeProto> ordered;
  ordered.reserve(static_cast<std::size_t>(graph.node_size()) + insertions.size());
  std::size_t next = 0;
  for (int index = 0; index < graph.node_size(); ++index) {
    while (next < insertions.size() && insertions[next].first == index) ordered.push_back(insertions[next++].second);
    ordered.push_back(graph.node(index));
  }
  graph.clear_node();
  for (onnx::NodeProto& node : ordered) *graph.add_node() = std::move(node);
  return static_cast<int>(insertions.size());
}

}  // namespace platform
