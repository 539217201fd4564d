// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/split_normalization_fusion.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/inference/onnx_tensor_values.h"

namespace platform {

namespace {

using onnx::AttributeProto;
using onnx::GraphProto;
using onnx::NodeProto;

constexpr double kDefaultEpsilon = 1e-5;  // ONNX's, for both norms

// An epsilon attribute that is present but holds no float also falls back to the default.
double epsilonOf(const NodeProto& node) {
  const AttributeProto* a = attributeNamed(node, "epsilon");
  return a && a->has_f() ? a->f() : kDefaultEpsilon;
}

// A Slice's starts, ends, axes and steps: inputs from opset 10 on,
// attributes before.
struct SliceRange {
  // The half-open channel range [start, end). end is int64's largest value when the slice's end
  // lies at or beyond it.
  int64_t start, end;
};

// Reads inputs 1 to 4 when the slice has more than one input, and the attributes otherwise. Only
// one slice on axis 1, with step 1 and 0 <= start < end, is accepted. An omitted axes leaves the
// list empty and so rejects the slice. Example: starts [0], ends [16], axes [1] gives {0, 16}.
std::optional<SliceRange> channelSlice(const NodeProto& slice, const OnnxConstants& constants) {
  std::vector<double> starts, ends, axes, steps{1};
  auto fromInput = [&](int index, std::vector<double>& values) {
    // An absent or empty-named input keeps its default and counts as success. A named input that
    // is not a known constant rejects the slice.
    if (slice.input_size() <= index || slice.input(index).empty()) return true;
    auto numbers = constants.numbers(slice.input(index));
    if (!numbers) return false;
    values = *numbers;
    return true;
  };
  auto fromAttribute = [&](const char* name, std::vector<double>& values) {
    if (const AttributeProto* a = attributeNamed(slice, name)) values.assign(a->ints().begin(), a->ints().end());
  };
  if (slice.input_size() > 1) {
    if (!fromInput(1, starts) || !fromInput(2, ends) || !fromInput(3, axes) || !fromInput(4, steps)) {
      return std::nullopt;
    }
  } else {
    fromAttribute("starts", starts);
    fromAttribute("ends", ends);
    fromAttribute("axes", axes);
  }
  if (starts.size() != 1 || ends.size() != 1 || axes != std::vector<double>{1} || steps != std::vector<double>{1}) {
    return std::nullopt;
  }
  // Converting a double at or above 2^63 to int64 is undefined, so such an end is clamped to
  // int64's largest value.
  const double largest = static_cast<double>(std::numeric_limits<int64_t>::max());
  // Negative starts, which count from the end, are rejected, as are empty ranges.
  if (!(starts[0] >= 0 && ends[0] > starts[0])) return std::nullopt;
  return SliceRange{static_cast<int64_t>(starts[0]), ends[0] >= largest ? std::numeric_limits<int64_t>::max()
                                                                        : static_cast<int64_t>(ends[0])};
}

AttributeProto* addAttribute(NodeProto& node, const std::string& name, AttributeProto::AttributeType type) {
  AttributeProto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(type);
  return a;
}

void addFloats(NodeProto& node, const std::string& name, const std::vector<double>& values) {
  AttributeProto* a = addAttribute(node, name, AttributeProto::FLOATS);
  for (double v : values) a->add_floats(static_cast<float>(v));
}

// The replacement for one group, or none where the group is not exact.
struct Group {
  // replaced holds every node the fused node stands for, the Concat included. fused is the new
  // node.
  std::set<const NodeProto*> replaced;
  NodeProto fused;
};

// Matches Concat(axis 1) of BatchNormalization(Slice(x)) and InstanceNormalization(Slice(x)), in
// that order. Each intermediate tensor must have exactly one use, and every norm parameter must be
// a constant.
std::optional<Group> groupAt(const NodeProto& concat, const std::map<std::string, const NodeProto*>& producer,
                             const std::map<std::string, int>& uses, const OnnxConstants& constants) {
  const AttributeProto* axis = attributeNamed(concat, "axis");
  if (concat.op_type() != "Concat" || concat.input_size() != 2 || !axis || axis->i() != 1) return std::nullopt;
  auto producedOnceBy = [&](const std::string& name, const char* op) -> const NodeProto* {
    auto found = producer.find(name);
    auto used = uses.find(name);
    // A name with no producer, a different op, or a use count other than one gives null. Graph
    // outputs always fail here because they carry two extra uses.
    if (found == producer.end() || found->second->op_type() != op || used == uses.end() || used->second != 1) {
      return nullptr;
    }
    return found->second;
  };
  const NodeProto* batchNorm = producedOnceBy(concat.input(0), "BatchNormalization");
  const NodeProto* instanceNorm = producedOnceBy(concat.input(1), "InstanceNormalization");
  // The batch norm must have all five inputs. A spatial attribute of any value rejects the group.
  if (!batchNorm || !instanceNorm || batchNorm->input_size() != 5 || instanceNorm->input_size() != 3 ||
      batchNorm->output_size() != 1 || attributeNamed(*batchNorm, "spatial")) {
    return std::nullopt;
  }
  const NodeProto* first = producedOnceBy(batchNorm->input(0), "Slice");
  const NodeProto* rest = producedOnceBy(instanceNorm->input(0), "Slice");
  // Both slices must read the same tensor.
  if (!first || !rest || first->input(0) != rest->input(0)) return std::nullopt;
  const std::optional<SliceRange> firstRange = channelSlice(*first, constants);
  const std::optional<SliceRange> restRange = channelSlice(*rest, constants);
  // The rest must start where the first ends. Example: [0, 16) and [16, int64 max) over a tensor
  // with 16 batch-normed and 32 instance-normed channels passes, because 16 meets 16 and the end
  // reaches at least 48.
  if (!firstRange || !restRange || firstRange->start != 0 || restRange->start != firstRange->end) return std::nullopt;

  // bn holds scale, bias, mean and variance in input order; in holds scale and bias.
  std::vector<std::vector<double>> bn, in;
  for (int i = 1; i < 5; ++i) {
    auto values = constants.numbers(batchNorm->input(i));
    if (!values) return std::nullopt;
    bn.push_back(*values);
  }
  for (int i = 1; i < 3; ++i) {
    auto values = constants.numbers(instanceNorm->input(i));
    if (!values) return std::nullopt;
    in.push_back(*values);
  }
  // The batch channel count comes from the first slice's end, and the instance channel count from
  // the length of the instance scale.
  const std::size_t batchChannels = static_cast<std::size_t>(firstRange->end);
  const std::size_t instanceChannels = in[0].size();
  for (const auto& v : bn) {
    if (v.size() != batchChannels) return std::nullopt;
  }
  // The second slice must reach the last channel: the tensor has as many
  // channels as the two norms together.
  if (in[1].size() != instanceChannels || instanceChannels == 0 ||
      restRange->end < static_cast<int64_t>(batchChannels + instanceChannels)) {
    return std::nullopt;
  }

  Group group;
  group.replaced = {&concat, batchNorm, instanceNorm, first, rest};
  std::string output = concat.output(0);
  bool relu = false;
  auto usedOnce = uses.find(output);
  // A Relu is absorbed only when the Concat's output has exactly one use. It is then found by
  // searching every produced output for a Relu that reads it.
  if (usedOnce != uses.end() && usedOnce->second == 1) {
    for (const auto& [name, node] : producer) {
      (void)name;
      if (node->op_type() == "Relu" && node->input_size() == 1 && node->input(0) == output) {
        group.replaced.insert(node);
        output = node->output(0);
        relu = true;
        break;
      }
    }
  }
  // y = x * s + t for the batch-normed channels.
  const double epsilon = epsilonOf(*batchNorm);
  // Example: scale 2, variance 4 (with epsilon ignored), mean 3 and bias 1 give s = 1 and t = 1 -
  // 3 = -2. A non-finite result, such as a variance equal to -epsilon, rejects the group.
  std::vector<double> scale(batchChannels), shift(batchChannels);
  for (std::size_t c = 0; c < batchChannels; ++c) {
    scale[c] = bn[0][c] / std::sqrt(bn[3][c] + epsilon);
    shift[c] = bn[1][c] - bn[2][c] * scale[c];
    if (!std::isfinite(scale[c]) || !std::isfinite(shift[c])) return std::nullopt;
  }
  NodeProto& fused = group.fused;
  fused.set_op_type(kSplitNormalizationOp);
  // The name falls back to the output's name when the Concat has none.
  fused.set_name(concat.name().empty() ? output : concat.name());
  // The one input is the tensor both slices read. The output keeps the Concat's or the Relu's
  // name, so the readers after it need no change.
  fused.add_input(first->input(0));
  fused.add_output(output);
  addFloats(fused, "batch_scale", scale);
  addFloats(fused, "batch_shift", shift);
  addFloats(fused, "instance_scale", in[0]);
  addFloats(fused, "instance_shift", in[1]);
  // The instance epsilon is kept as an attribute, since instance statistics depend on the input.
  // The batch epsilon is already folded into the scales.
  addAttribute(fused, "instance_epsilon", AttributeProto::FLOAT)->set_f(static_cast<float>(epsilonOf(*instanceNorm)));
  addAttribute(fused, "relu", AttributeProto::INT)->set_i(relu ? 1 : 0);
  return group;
}

}  // namespace

// Counts every mention of a name as an input, so a node that reads a tensor twice counts as two
// uses.
int fuseSplitNormalizations(onnx::ModelProto& model) {
  GraphProto& graph = *model.mutable_graph();
  std::map<std::string, const NodeProto*> producer;
  std::map<std::string, int> uses;
  for (const NodeProto& node : graph.node()) {
    for (const std::string& output : node.output()) producer[output] = &node;
    for (const std::string& input : node.input()) ++uses[input];
  }
  // Adding 2 keeps a graph output's count above one, so no group takes its producer.
  for (const auto& output : graph.output()) uses[output.name()] += 2;  // never folded away
  const OnnxConstants constants(graph);

  // Each group's fused node takes the Concat's place: its input comes from
  // before, and whatever reads its output (the Concat's, or the ReLU's just
  // after it) comes after.
  std::map<const NodeProto*, NodeProto> replacementAt;
  std::set<const NodeProto*> removed;
  for (const NodeProto& node : graph.node()) {
    if (node.op_type() != "Concat") continue;
    std::optional<Group> group = groupAt(node, producer, uses, constants);
    if (!group) continue;
    // The fused node is keyed by the Concat's address, and every replaced node, the Concat
    // included, is marked removed. The copy below checks for a replacement first, so the Concat's
    // slot gets the fused node and keeps an order in which producers come before readers.
    replacementAt[&node] = group->fused;
    removed.insert(group->replaced.begin(), group->replaced.end());
  }
  if (replacementAt.empty()) return 0;
  // The nodes are rebuilt into a separate field because producer, replacementAt and removed point
  // into the old nodes, which must stay in place while they are copied.
  google::protobuf::RepeatedPtrField<NodeProto> rewritten;
  for (const NodeProto& node : graph.node()) {
    auto replacement = replacementAt.find(&node);
    if (replacement != replacementAt.end()) {
      *rewritten.Add() = replacement->second;
    } else if (!removed.count(&node)) {
      *rewritten.Add() = node;
    }
  }
  // Swapping installs the new list; the old nodes, and every pointer into them, go with the
  // temporary.
  graph.mutable_node()->Swap(&rewritten);
  return static_cast<int>(replacementAt.size());
}

}  // namespace platform
