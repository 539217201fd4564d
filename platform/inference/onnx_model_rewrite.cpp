// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/onnx_model_rewrite.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <onnx/shape_inference/implementation.h>

#include "platform/inference/onnx_import_check.h"
#include "platform/inference/onnx_tensor_values.h"

namespace platform {

namespace {

using onnx::GraphProto;
using onnx::NodeProto;
using onnx::TensorProto;

// Maps each output name to the node that makes it. Where two nodes name the same output, the later
// node wins. The pointers point into the graph's node list, so they are only good while no nodes
// are added or removed.
std::map<std::string, NodeProto*> producers(GraphProto& graph) {
  std::map<std::string, NodeProto*> byOutput;
  for (NodeProto& node : *graph.mutable_node()) {
    for (const std::string& output : node.output()) byOutput[output] = &node;
  }
  return byOutput;
}

// Static dimensions of every tensor shape inference could describe; -1 for
// a dimension it could not fix.
std::map<std::string, std::vector<int64_t>> inferredDimensions(const onnx::ModelProto& model) {
  // Inference runs on a copy in the form inferenceReadyModel gives. The model being rewritten
  // stays untouched, and the shapes it declares do not steer inference.
  onnx::ModelProto inferred = inferenceReadyModel(model);
  try {
    onnx::shape_inference::InferShapes(inferred);
  } catch (...) {
    // Partial knowledge is fine; unknown dimensions stay unknown.
  }
  std::map<std::string, std::vector<int64_t>> dims;
  // A value without a tensor type or a shape is left out of the map rather than recorded with no
  // dimensions. A dimension given only symbolically becomes -1.
  auto record = [&](const onnx::ValueInfoProto& info) {
    if (!info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) return;
    std::vector<int64_t> shape;
    for (const auto& dim : info.type().tensor_type().shape().dim()) {
      shape.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
    }
    dims[info.name()] = shape;
  };
  // Graph inputs and outputs are recorded after value_info. Where a name appears in more than one
  // list, the last list's shape is the one kept.
  for (const auto& info : inferred.graph().value_info()) record(info);
  for (const auto& info : inferred.graph().input()) record(info);
  for (const auto& info : inferred.graph().output()) record(info);
  return dims;
}

// Moves Clip's bounds into attributes only when every non-empty bound input is a constant of
// exactly one number; otherwise the node is left alone. Example: Clip(x, "", m), with m holding
// 6.0, becomes Clip(x) with a max attribute of 6 and no min.
void clipInputsToAttributes(GraphProto& graph, const OnnxConstants& constants) {
  for (NodeProto& node : *graph.mutable_node()) {
    if (node.op_type() != "Clip" || node.input_size() < 2) continue;
    std::optional<double> bounds[2];
    bool allConstant = true;
    // Inputs past the third are never read. An empty name stands for an absent bound, which leaves
    // that bound unset.
    for (int i = 1; i < node.input_size() && i < 3; ++i) {
      if (node.input(i).empty()) continue;
      auto values = constants.numbers(node.input(i));
      if (!values || values->size() != 1) {
        allConstant = false;
        break;
      }
      bounds[i - 1] = values->front();
    }
    if (!allConstant) continue;
    std::string data = node.input(0);
    // All inputs are cleared and the data input put back, so this node no longer reads the bound
    // tensors. removeUnusedNodes can then drop whatever made them.
    node.clear_input();
    node.add_input(data);
    const char* names[] = {"min", "max"};
    for (int i = 0; i < 2; ++i) {
      if (!bounds[i]) continue;
      auto* attribute = node.add_attribute();
      attribute->set_name(names[i]);
      attribute->set_type(onnx::AttributeProto::FLOAT);
      attribute->set_f(static_cast<float>(*bounds[i]));
    }
  }
}

// Unsqueeze and Cast nodes a shape element may pass through; a longer chain
// (or one that loops back on itself, in a malformed file) is not a shape.
constexpr int kMaxShapeElementSteps = 8;

// The value of one element of a computed shape: Unsqueeze(Gather(Shape(x), i))
// or a constant. 0 copies the batch dimension; -1 is unknown. Nodes are
// read only as far as they have inputs: the file has not been checked yet.
std::optional<int64_t> shapeElement(const std::string& name, std::map<std::string, NodeProto*>& byOutput,
                                    const OnnxConstants& constants,
                                    const std::map<std::string, std::vector<int64_t>>& dims, int steps = 0) {
  // A one-number constant wins over any node that makes the same name, and its value is truncated
  // toward zero into an int64.
  if (auto values = constants.numbers(name); values && values->size() == 1) {
    return static_cast<int64_t>(values->front());
  }
  auto found = byOutput.find(name);
  if (found == byOutput.end()) return std::nullopt;
  NodeProto* node = found->second;
  if (node->op_type() == "Unsqueeze" || node->op_type() == "Cast") {
    // steps counts the links followed. A chain of Unsqueeze and Cast nodes longer than
    // kMaxShapeElementSteps, or a cycle, therefore ends with no value instead of endless
    // recursion.
    if (node->input_size() < 1 || steps >= kMaxShapeElementSteps) return std::nullopt;
    return shapeElement(node->input(0), byOutput, constants, dims, steps + 1);
  }
  if (node->op_type() != "Gather" || node->input_size() != 2) return std::nullopt;
  auto index = constants.numbers(node->input(1));
  auto shapeNode = byOutput.find(node->input(0));
  if (!index || index->size() != 1 || shapeNode == byOutput.end() || shapeNode->second->op_type() != "Shape" ||
      shapeNode->second->input_size() < 1) {
    return std::nullopt;
  }
  // Index 0 gives 0 whatever the shape is. Other indices look up the Shape node's input in the
  // inferred dimensions. Example: Gather(Shape(x), 2) with x inferred as [1, 3, 512, -1] gives
  // 512. Index 3 gives -1, as does a negative index or one past the rank.
  int64_t axis = static_cast<int64_t>(index->front());
  if (axis == 0) return 0;  // the batch dimension, copied at run time
  auto shape = dims.find(shapeNode->second->input(0));
  if (shape == dims.end() || axis < 0 || axis >= static_cast<int64_t>(shape->second.size())) return -1;
  return shape->second[static_cast<size_t>(axis)];
}

// Gives a Reshape a new int64 initializer as its shape where every input of the Concat that
// computes the shape resolves through shapeElement. A Reshape whose shape is already a constant,
// or comes from anything but a Concat, is skipped.
void computedReshapesToConstants(GraphProto& graph, const OnnxConstants& constants,
                                 const std::map<std::string, std::vector<int64_t>>& dims) {
  auto byOutput = producers(graph);
  int counter = 0;
  for (NodeProto& node : *graph.mutable_node()) {
    if (node.op_type() != "Reshape" || node.input_size() != 2 || constants.numbers(node.input(1))) continue;
    auto concat = byOutput.find(node.input(1));
    if (concat == byOutput.end() || concat->second->op_type() != "Concat") continue;
    std::vector<int64_t> target;
    for (const std::string& element : concat->second->input()) {
      auto value = shapeElement(element, byOutput, constants, dims);
      if (!value) {
        target.clear();
        break;
      }
      target.push_back(*value);
    }
    // Axis 0 copies only where it sits at position 0; one unknown at most.
    int unknown = 0;
    // Example: [0, -1, 256] is kept. [0, -1, -1] has two unknowns, and [1, 0, 4] has a 0 away from
    // position 0, which forces the count past one. Neither of those two is rewritten.
    for (size_t i = 0; i < target.size(); ++i) {
      if (target[i] == -1) ++unknown;
      if (target[i] == 0 && i != 0) unknown = 2;
    }
    if (target.empty() || unknown > 1) continue;
    // The counter keeps the names apart even when several Reshapes share a name. With empty node
    // names, for example, the shapes become "/constant_shape_0", "/constant_shape_1" and so on.
    TensorProto* shape = graph.add_initializer();
    shape->set_name(node.name() + "/constant_shape_" + std::to_string(counter++));
    shape->set_data_type(TensorProto::INT64);
    shape->add_dims(static_cast<int64_t>(target.size()));
    for (int64_t v : target) shape->add_int64_data(v);
    // Only the Reshape's second input is redirected. The Concat and the shape nodes behind it stay
    // until removeUnusedNodes finds them unused.
    node.set_input(1, shape->name());
  }
}

// Rewires every reader of Expand(w, Shape(x)) to read w directly. This happens only where each
// reader is a Mul, Add, Sub or Div and the Expand's output is not a graph output. The Expand node
// itself stays until removeUnusedNodes drops it.
void dropShapeExpands(GraphProto& graph) {
  auto byOutput = producers(graph);
  std::map<std::string, std::string> replacement;
  for (NodeProto& node : *graph.mutable_node()) {
    if (node.op_type() != "Expand" || node.input_size() != 2 || node.output_size() != 1) continue;
    auto shape = byOutput.find(node.input(1));
    if (shape == byOutput.end() || shape->second->op_type() != "Shape") continue;
    bool onlyBroadcastingUsers = true;
    static const std::set<std::string> broadcasting = {"Mul", "Add", "Sub", "Div"};
    // Every node is scanned once for each candidate Expand, and a single non-broadcasting reader
    // is enough to keep the Expand in use.
    for (const NodeProto& user : graph.node()) {
      for (const std::string& input : user.input()) {
        if (input == node.output(0) && !broadcasting.count(user.op_type())) onlyBroadcastingUsers = false;
      }
    }
    for (const auto& output : graph.output()) {
      if (output.name() == node.output(0)) onlyBroadcastingUsers = false;
    }
    if (onlyBroadcastingUsers) replacement[node.output(0)] = node.input(0);
  }
  // Only inputs that name a bypassed output are rewritten. The Expand nodes keep their own inputs,
  // so they still read Shape(x) until they are removed.
  for (NodeProto& node : *graph.mutable_node()) {
    for (int i = 0; i < node.input_size(); ++i) {
      auto found = replacement.find(node.input(i));
      if (found != replacement.end()) node.set_input(i, found->second);
    }
  }
}

void removeUnusedNodes(GraphProto& graph) {
  // Repeats until a pass removes nothing, because deleting a node can leave the nodes that fed it
  // unused. Each pass rebuilds the set of used names from the nodes that remain. Walking backward
  // keeps the indices still to visit valid after DeleteSubrange.
  for (bool removed = true; removed;) {
    removed = false;
    std::set<std::string> used;
    for (const NodeProto& node : graph.node()) used.insert(node.input().begin(), node.input().end());
    for (const auto& output : graph.output()) used.insert(output.name());
    auto* nodes = graph.mutable_node();
    for (int i = nodes->size() - 1; i >= 0; --i) {
      bool anyUsed = false;
      // A node with several outputs stays if any one of them is read. A node with no outputs is
      // always removed.
      for (const std::string& output : nodes->Get(i).output()) anyUsed |= used.count(output) > 0;
      if (!anyUsed) {
        nodes->DeleteSubrange(i, 1);
        removed = true;
      }
    }
  }
  // Initializers are pruned only after the nodes. Those read only by removed nodes, such as Clip
  // bounds or replaced Reshape shapes, go too.
  std::set<std::string> used;
  for (const NodeProto& node : graph.node()) used.insert(node.input().begin(), node.input().end());
  for (const auto& output : graph.output()) used.insert(output.name());
  std::set<std::string> dropped;
  auto* initializers = graph.mutable_initializer();
  for (int i = initializers->size() - 1; i >= 0; --i) {
    if (used.count(initializers->Get(i).name())) continue;
    dropped.insert(initializers->Get(i).name());
    initializers->DeleteSubrange(i, 1);
  }
  // Older models list every initializer among the graph inputs too.
  auto* inputs = graph.mutable_input();
  for (int i = inputs->size() - 1; i >= 0; --i) {
    if (dropped.count(inputs->Get(i).name())) inputs->DeleteSubrange(i, 1);
  }
}

}  // namespace

// Shapes are inferred once, from the model as it arrives, before any rewrite. The constants table
// points into the graph, so it is scoped to the two passes that add initializers and edit inputs,
// and it is destroyed before any node is deleted.
void rewriteForOpenCv(onnx::ModelProto& model) {
  auto dims = inferredDimensions(model);
  GraphProto& graph = *model.mutable_graph();
  {
    OnnxConstants constants(graph);
    clipInputsToAttributes(graph, constants);
    computedReshapesToConstants(graph, constants, dims);
  }
  dropShapeExpands(graph);
  removeUnusedNodes(graph);
}

}  // namespace platform
