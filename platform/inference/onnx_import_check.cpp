// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/onnx_import_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <onnx/shape_inference/implementation.h>

#include "platform/inference/onnx_tensor_values.h"

namespace platform {

namespace {

using onnx::TensorProto;

// Beyond this many values a tensor could not be held in memory anyway, and
// the product of its dimensions is still far from overflowing.
constexpr uint64_t kMaxValues = uint64_t{1} << 36;

struct Layout {
  size_t rawBytes;      // bytes of one value in raw_data
  size_t typedPerValue; // entries of the typed field for one value
};

std::optional<Layout> layoutOf(int type) {
  switch (type) {
    case TensorProto::FLOAT: return Layout{4, 1};
    case TensorProto::UINT8:
    case TensorProto::INT8:
    case TensorProto::BOOL: return Layout{1, 1};
    case TensorProto::UINT16:
    case TensorProto::INT16:
    case TensorProto::FLOAT16:
    case TensorProto::BFLOAT16: return Layout{2, 1};
    case TensorProto::INT32:
    case TensorProto::UINT32: return Layout{4, 1};
    case TensorProto::INT64:
    case TensorProto::DOUBLE:
    case TensorProto::UINT64: return Layout{8, 1};
    case TensorProto::COMPLEX64: return Layout{8, 2};
    case TensorProto::COMPLEX128: return Layout{16, 2};
    default: return std::nullopt;
  }
}

size_t typedCount(const TensorProto& t) {
  switch (t.data_type()) {
    case TensorProto::FLOAT:
    case TensorProto::COMPLEX64: return static_cast<size_t>(t.float_data_size());
    case TensorProto::INT64: return static_cast<size_t>(t.int64_data_size());
    case TensorProto::DOUBLE:
    case TensorProto::COMPLEX128: return static_cast<size_t>(t.double_data_size());
    case TensorProto::UINT32:
    case TensorProto::UINT64: return static_cast<size_t>(t.uint64_data_size());
    default: return static_cast<size_t>(t.int32_data_size());
  }
}

std::string named(const TensorProto& t) { return "its tensor \"" + t.name() + "\""; }

std::optional<std::string> tensorProblem(const TensorProto& t) {
  if (t.data_location() == TensorProto::EXTERNAL || t.external_data_size() > 0) {
    return named(t) + " keeps its data in another file, which this tool does not read";
  }
  uint64_t values = 1;
  for (int64_t dim : t.dims()) {
    if (dim < 0) return named(t) + " has a negative dimension";
    values = dim == 0 ? 0 : (values > kMaxValues / static_cast<uint64_t>(dim) ? kMaxValues + 1 : values * static_cast<uint64_t>(dim));
    if (values > kMaxValues) return named(t) + " is too large";
  }
  if (t.data_type() == TensorProto::STRING) {
    if (static_cast<uint64_t>(t.string_data_size()) != values) return named(t) + " does not hold the values its shape needs";
    return std::nullopt;
  }
  // A type ONNX does not define (the field is a plain number in the file)
  // made OpenCV's importer divide by zero (found by the compile fuzzer);
  // the types it defines but OpenCV cannot hold, the importer refuses.
  std::optional<Layout> layout = layoutOf(t.data_type());
  if (!layout) return named(t) + " has an element type ONNX does not define (" + std::to_string(t.data_type()) + ")";
  const bool fits = t.has_raw_data() && !t.raw_data().empty()
                        ? t.raw_data().size() == values * layout->rawBytes
                        : typedCount(t) == values * layout->typedPerValue;
  if (!fits) return named(t) + " does not hold the values its shape needs";
  return std::nullopt;
}

std::optional<std::string> tensorDataProblem(const onnx::GraphProto& graph);

std::optional<std::string> attributeProblem(const onnx::AttributeProto& attribute) {
  if (attribute.has_t()) {
    if (auto problem = tensorProblem(attribute.t())) return problem;
  }
  for (const TensorProto& t : attribute.tensors()) {
    if (auto problem = tensorProblem(t)) return problem;
  }
  if (attribute.has_g()) {
    if (auto problem = tensorDataProblem(attribute.g())) return problem;
  }
  for (const onnx::GraphProto& g : attribute.graphs()) {
    if (auto problem = tensorDataProblem(g)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> tensorDataProblem(const onnx::GraphProto& graph) {
  for (const TensorProto& t : graph.initializer()) {
    if (auto problem = tensorProblem(t)) return problem;
  }
  for (const onnx::NodeProto& node : graph.node()) {
    for (const onnx::AttributeProto& attribute : node.attribute()) {
      if (auto problem = attributeProblem(attribute)) return problem;
    }
  }
  return std::nullopt;
}

std::string nodeName(const onnx::NodeProto& node) {
  return "its " + (node.op_type().empty() ? std::string("unnamed") : node.op_type()) + " node \"" + node.name() + "\"";
}

std::optional<std::string> wiringProblem(const onnx::GraphProto& graph) {
  std::set<std::string> defined;
  for (const auto& input : graph.input()) defined.insert(input.name());
  for (const TensorProto& t : graph.initializer()) defined.insert(t.name());
  for (const onnx::NodeProto& node : graph.node()) {
    for (const std::string& input : node.input()) {
      // An empty name leaves an optional input out.
      if (!input.empty() && !defined.count(input)) {
        return nodeName(node) + " reads \"" + input + "\", which nothing before it makes";
      }
    }
    if (node.output_size() == 0) return nodeName(node) + " has no output";
    // Every operation but a constant reads its first input; OpenCV's
    // importer reads it unchecked (found by the compile fuzzer).
    if (node.op_type() != "Constant" && (node.input_size() == 0 || node.input(0).empty())) {
      return nodeName(node) + " has no input";
    }
    for (const std::string& output : node.output()) defined.insert(output);
  }
  for (const auto& output : graph.output()) {
    if (!defined.count(output.name())) return "its output \"" + output.name() + "\" is made by no node";
  }
  return std::nullopt;
}

std::optional<std::string> uniquenessProblem(const onnx::GraphProto& graph) {
  // A name may be both a graph input and an initializer (older files list
  // initializers among the inputs), but never twice in either, and a node
  // output names a new value.
  std::set<std::string> inputs, initializers, made;
  for (const auto& input : graph.input()) {
    if (!inputs.insert(input.name()).second) return "its input \"" + input.name() + "\" is declared twice";
  }
  for (const TensorProto& t : graph.initializer()) {
    if (!initializers.insert(t.name()).second) return named(t) + " is given twice";
  }
  for (const onnx::NodeProto& node : graph.node()) {
    for (const std::string& output : node.output()) {
      if (output.empty()) continue;
      if (inputs.count(output) || initializers.count(output) || !made.insert(output).second) {
        return nodeName(node) + " makes \"" + output + "\", which already exists";
      }
    }
  }
  return std::nullopt;
}

// Dimensions of the tensors the file itself gives a shape for.
std::map<std::string, int> knownRanks(const onnx::GraphProto& graph) {
  std::map<std::string, int> ranks;
  for (const auto& input : graph.input()) {
    if (input.type().has_tensor_type() && input.type().tensor_type().has_shape()) {
      ranks[input.name()] = input.type().tensor_type().shape().dim_size();
    }
  }
  for (const TensorProto& t : graph.initializer()) ranks[t.name()] = t.dims_size();
  return ranks;
}

const std::set<std::string> kWindowed = {"Conv", "ConvTranspose", "MaxPool", "AveragePool", "LpPool"};

}  // namespace

// No bulk weights (only their dimensions count), an element type on every
// input (OpenCV's importer reads an input without one as floats, and
// inference would stop at its first reader: found by the compile fuzzer),
// and no declared output or intermediate shapes, which a stand-in below
// could contradict.
onnx::ModelProto inferenceReadyModel(const onnx::ModelProto& model) {
  onnx::ModelProto light = model;
  onnx::GraphProto& graph = *light.mutable_graph();
  for (TensorProto& t : *graph.mutable_initializer()) {
    if (t.data_type() != TensorProto::FLOAT || t.float_data_size() + t.raw_data().size() / 4 <= 64) continue;
    t.clear_float_data();
    t.clear_raw_data();
  }
  for (onnx::ValueInfoProto& input : *graph.mutable_input()) {
    if (input.type().has_tensor_type() && input.type().tensor_type().elem_type() == TensorProto::UNDEFINED) {
      input.mutable_type()->mutable_tensor_type()->set_elem_type(TensorProto::FLOAT);
    }
  }
  for (onnx::ValueInfoProto& output : *graph.mutable_output()) {
    if (output.type().has_tensor_type()) output.mutable_type()->mutable_tensor_type()->clear_shape();
  }
  graph.clear_value_info();
  return light;
}

namespace {

// The rank of every value whose rank the file gives or ONNX's shape
// inference works out, with each convolution and pooling not yet trusted
// (trusted[i] for the graph's node i) standing in as its input tiled by
// its own shape: the same rank out, no sizes, nothing of the window read.
std::map<std::string, int> inferredRanks(const onnx::ModelProto& light, const std::vector<bool>& trusted) {
  onnx::ModelProto copy = light;
  onnx::GraphProto& graph = *copy.mutable_graph();
  google::protobuf::RepeatedPtrField<onnx::NodeProto> nodes;
  for (int i = 0; i < graph.node_size(); ++i) {
    const onnx::NodeProto& node = graph.node(i);
    if (trusted[i] || !kWindowed.count(node.op_type()) || node.input_size() == 0 || node.output_size() == 0) {
      *nodes.Add() = node;
      continue;
    }
    // A name no file uses: it holds a control byte.
    const std::string shape = node.output(0) + "\x01shape";
    onnx::NodeProto* measure = nodes.Add();
    measure->set_op_type("Shape");
    measure->add_input(node.input(0));
    measure->add_output(shape);
    onnx::NodeProto* tile = nodes.Add();
    tile->set_op_type("Tile");
    tile->add_input(node.input(0));
    tile->add_input(shape);
    tile->add_output(node.output(0));
  }
  graph.mutable_node()->Swap(&nodes);
  try {
    onnx::shape_inference::InferShapes(copy);
  } catch (...) {
    // What it could not work out stays unknown.
  }
  std::map<std::string, int> ranks = knownRanks(copy.graph());
  for (const auto& info : copy.graph().value_info()) {
    if (info.type().has_tensor_type() && info.type().tensor_type().has_shape()) {
      ranks.emplace(info.name(), info.type().tensor_type().shape().dim_size());
    }
  }
  return ranks;
}

enum class WindowCheck { Fits, Unknown };

// A convolution or pooling: its kernel, weights, strides, dilations and
// padding must agree on the window's dimensions, and so must its input.
// Unknown while the window or the input's rank is not known.
std::variant<WindowCheck, std::string> checkWindow(const onnx::NodeProto& node, const std::map<std::string, int>& ranks) {
  auto rankOf = [&](int index) {
    if (node.input_size() <= index) return -1;
    const auto found = ranks.find(node.input(index));
    return found == ranks.end() ? -1 : found->second;
  };
  const bool convolution = node.op_type() == "Conv" || node.op_type() == "ConvTranspose";
  int spatial = -1;
  if (const auto* kernel = attributeNamed(node, "kernel_shape")) spatial = kernel->ints_size();
  const int weightRank = convolution ? rankOf(1) : -1;
  if (spatial < 0 && weightRank >= 0) spatial = weightRank - 2;
  if (spatial < 0) return WindowCheck::Unknown;
  const std::string clause = nodeName(node) + " has a " + std::to_string(spatial) + "-dimensional window but ";
  if (spatial < 1) return nodeName(node) + " has no window dimensions";
  if (weightRank >= 0 && weightRank != spatial + 2) return clause + std::to_string(weightRank) + "-dimensional weights";
  for (const char* name : {"strides", "dilations"}) {
    const auto* attribute = attributeNamed(node, name);
    if (attribute && attribute->ints_size() != spatial) return clause + std::to_string(attribute->ints_size()) + " " + name;
  }
  const auto* pads = attributeNamed(node, "pads");
  if (pads && pads->ints_size() != 2 * spatial) return clause + std::to_string(pads->ints_size()) + " pads";
  const int inputRank = rankOf(0);
  if (inputRank < 0) return WindowCheck::Unknown;
  if (inputRank != spatial + 2) return clause + "a " + std::to_string(inputRank) + "-dimensional input";
  return WindowCheck::Fits;
}

// Convolutions and poolings: ONNX's shape inference indexes the input's
// dimensions by the kernel's, past their end where the two disagree. Each
// is trusted once its input's rank is known and fits; inference then runs
// again with it in place, which may tell the ranks further on, until no
// more can be told. What stays unknown then is unknown to ONNX's own
// inference as well (everything before it is the same), which then leaves
// the window alone. Gives the problem, or the ranks found.
std::variant<std::map<std::string, int>, std::string> windowsAndRanks(const onnx::ModelProto& model) {
  const onnx::ModelProto light = inferenceReadyModel(model);
  const onnx::GraphProto& graph = model.graph();
  std::vector<bool> trusted(static_cast<size_t>(graph.node_size()), false);
  for (;;) {
    std::map<std::string, int> ranks = inferredRanks(light, trusted);
    bool learned = false;
    for (int i = 0; i < graph.node_size(); ++i) {
      if (trusted[i] || !kWindowed.count(graph.node(i).op_type())) continue;
      auto check = checkWindow(graph.node(i), ranks);
      if (auto* problem = std::get_if<std::string>(&check)) return *problem;
      if (std::get<WindowCheck>(check) == WindowCheck::Fits) trusted[i] = learned = true;
    }
    if (!learned) return ranks;
  }
}

// A tensor's whole number as text, however far out of int64_t's range.
std::string integerText(double value) {
  if (std::abs(value) < 9e18) return std::to_string(static_cast<int64_t>(value));
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Gather and Concat: OpenCV's importer computes them itself on constant
// data (a constant, or the shape of a tensor whose rank the file gives),
// and reads and writes past its buffers for an axis beyond the data's
// dimensions or, in a Gather, an index beyond the shape's length. The
// ranks include those shape inference works out (a Gather over a Split of
// the image, found by the compile fuzzer, took an axis the importer then
// erased past the end of its shape: a negative-size copy); a Gather over a
// tensor whose rank it cannot work out is refused.
std::optional<std::string> gatherProblem(const onnx::GraphProto& graph, const std::map<std::string, int>& ranks) {
  std::map<std::string, const onnx::NodeProto*> shapeNodes;
  for (const onnx::NodeProto& node : graph.node()) {
    if (node.op_type() == "Shape" && node.output_size() == 1) shapeNodes[node.output(0)] = &node;
  }
  // A shape is 1-dimensional; -1 where the rank is not known.
  auto rankOf = [&](const std::string& value) {
    if (shapeNodes.count(value)) return 1;
    const auto known = ranks.find(value);
    return known == ranks.end() ? -1 : known->second;
  };
  std::map<std::string, const TensorProto*> constants;
  for (const TensorProto& t : graph.initializer()) constants[t.name()] = &t;
  for (const onnx::NodeProto& node : graph.node()) {
    // Concat: the same for its axis, over each input whose rank is known.
    if (node.op_type() == "Concat") {
      const auto* axisAttribute = attributeNamed(node, "axis");
      const int64_t axis = axisAttribute ? axisAttribute->i() : 0;
      for (const std::string& input : node.input()) {
        const int rank = rankOf(input);
        if (rank >= 0 && (axis < -rank || axis >= std::max(rank, 1))) {
          return nodeName(node) + " joins along axis " + std::to_string(axis) + " of a " + std::to_string(rank) +
                 "-dimensional tensor";
        }
      }
      continue;
    }
    if (node.op_type() != "Gather" || node.input_size() < 2) continue;
    const auto shape = shapeNodes.find(node.input(0));
    const int dataRank = rankOf(node.input(0));
    // The importer takes the rank from its own layers and writes the axis
    // into a vector of that length unchecked: where shape inference cannot
    // tell the rank (an operator it does not know, found by the fuzzer),
    // no axis can be shown to be safe.
    if (dataRank < 0) return nodeName(node) + " takes from a tensor whose number of dimensions cannot be worked out";
    const auto* axisAttribute = attributeNamed(node, "axis");
    const int64_t axis = axisAttribute ? axisAttribute->i() : 0;
    if (axis < -dataRank || axis >= dataRank) {
      return nodeName(node) + " takes axis " + std::to_string(axis) + " of a " + std::to_string(dataRank) +
             "-dimensional tensor";
    }
    if (shape == shapeNodes.end() || shape->second->input_size() < 1) continue;
    const auto measured = ranks.find(shape->second->input(0));
    const auto indices = constants.find(node.input(1));
    if (measured == ranks.end() || indices == constants.end()) continue;
    const int64_t length = measured->second;
    const TensorProto& tensor = *indices->second;
    if (tensor.data_type() != TensorProto::INT64 && tensor.data_type() != TensorProto::INT32) continue;
    const std::vector<double> values = tensorNumbers(tensor).value_or(std::vector<double>{});
    for (double index : values) {
      if (index < static_cast<double>(-length) || index >= static_cast<double>(length)) {
        return nodeName(node) + " takes element " + integerText(index) + " of a shape with " +
               std::to_string(length) + " elements";
      }
    }
  }
  return std::nullopt;
}

// Weights with no values: OpenCV's importer takes a convolution's group
// count from its weights' dimensions and divides by zero (SIGFPE) where one
// is zero and the type is an integer one; no layer with weights can use an
// empty tensor, so every such case is refused, whatever the type.
std::optional<std::string> emptyWeightsProblem(const onnx::GraphProto& graph) {
  static const std::set<std::string> kWeighted = {"Conv", "ConvTranspose", "Gemm", "MatMul",
                                                  "BatchNormalization", "InstanceNormalization", "PRelu"};
  std::map<std::string, const TensorProto*> constants;
  for (const TensorProto& t : graph.initializer()) constants[t.name()] = &t;
  for (const onnx::NodeProto& node : graph.node()) {
    if (node.op_type() == "Constant" && node.output_size() == 1) {
      if (const auto* value = attributeNamed(node, "value"); value && value->has_t()) constants[node.output(0)] = &value->t();
    }
  }
  for (const onnx::NodeProto& node : graph.node()) {
    if (!kWeighted.count(node.op_type())) continue;
    for (int i = 1; i < node.input_size(); ++i) {
      const auto found = constants.find(node.input(i));
      if (found == constants.end()) continue;
      const auto& dims = found->second->dims();
      if (std::find(dims.begin(), dims.end(), 0) != dims.end()) {
        return nodeName(node) + " has weights \"" + node.input(i) + "\" without values";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> importProblem(const onnx::ModelProto& model) {
  const onnx::GraphProto& graph = model.graph();
  if (auto problem = tensorDataProblem(graph)) return problem;
  if (auto problem = uniquenessProblem(graph)) return problem;
  // Shape inference needs the names to be sound, so it comes after.
  if (auto problem = wiringProblem(graph)) return problem;
  auto windows = windowsAndRanks(model);
  if (auto* problem = std::get_if<std::string>(&windows)) return *problem;
  if (auto problem = gatherProblem(graph, std::get<std::map<std::string, int>>(windows))) return problem;
  return emptyWeightsProblem(graph);
}

}  // namespace platform
