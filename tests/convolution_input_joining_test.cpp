// SPDX-License-Identifier: Apache-2.0
// Channel joins and bilinear doublings handed to the convolution that reads
// them: only those that nothing else reads, of tensors the network
// computes, into a convolution our oneDNN layer runs; and the network
// computes the same bytes as with the join and the doubling in place, in
// both precisions (on CPUs whose layers cannot read parts, the gate's
// capped runs take the layer's own join instead).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include "platform/imaging/opencv_logging.h"
#include "platform/inference/convolution_input_joining.h"
#include "platform/layers/bilinear_resize_layer.h"
#include "platform/layers/fusing_convolution_layer.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "tests/support/convolution_reference.h"
#include "tests/support/onnx_graph.h"

namespace {

constexpr int kChannels = 8, kHeight = 24, kWidth = 38, kOutputs = 8;

struct Variant {
  const char* name;
  // Of x, a (ReLU of x), b (sigmoid of x), k (a constant), d (h, a half-size
  // input, doubled) and n (h doubled by the nearest pixel); a single part
  // is read without a join.
  std::vector<std::string> parts;
  int kernel = 3;
  bool joinAlsoOutput = false;
  int expectedRewrites = 1;
  int expectedNodesLeft = 0;  // Concat and Resize nodes
};

void addInts(onnx::NodeProto& node, const char* name, std::vector<int64_t> values) {
  auto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (int64_t v : values) a->add_ints(v);
}

void tensorInfo(onnx::ValueInfoProto* info, const std::string& name, int channels, int height = kHeight,
                int width = kWidth) {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (int d : {1, channels, height, width}) tensor->mutable_shape()->add_dim()->set_dim_value(d);
}

// Small random weights.
void initializer(onnx::GraphProto& g, const std::string& name, std::vector<int64_t> dims) {
  int64_t count = 1;
  for (int64_t d : dims) count *= d;
  std::vector<float> values(static_cast<std::size_t>(count));
  cv::RNG rng(5);
  for (float& v : values) v = rng.uniform(-0.3f, 0.3f);
  loomtest::addFloatInitializer(g, name, dims, values);
}

onnx::ModelProto joinedConvolution(const Variant& v) {
  onnx::ModelProto model;
  model.set_ir_version(6);
  model.add_opset_import()->set_version(11);
  onnx::GraphProto& g = *model.mutable_graph();
  g.set_name("joined convolution");
  tensorInfo(g.add_input(), "x", kChannels);
  tensorInfo(g.add_input(), "h", kChannels, kHeight / 2, kWidth / 2);
  auto node = [&](const std::string& op, std::vector<std::string> inputs, const std::string& output) {
    onnx::NodeProto* n = g.add_node();
    n->set_op_type(op);
    n->set_name(output + "_node");
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  };
  auto text = [](onnx::NodeProto* n, const char* name, const char* value) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(value);
  };
  node("Relu", {"x"}, "a");
  node("Sigmoid", {"x"}, "b");
  initializer(g, "k", {1, kChannels, kHeight, kWidth});
  loomtest::addFloatInitializer(g, "roi", {0}, {});
  loomtest::addFloatInitializer(g, "scales", {4}, {1, 1, 2, 2});
  for (const char* mode : {"linear", "nearest"}) {
    onnx::NodeProto* resize = node("Resize", {"h", "roi", "scales"}, mode == std::string("linear") ? "d" : "n");
    text(resize, "mode", mode);
    text(resize, "coordinate_transformation_mode", "half_pixel");
  }
  std::string joined = v.parts[0];
  if (v.parts.size() > 1) {
    joined = "joined";
    onnx::NodeProto* join = node("Concat", v.parts, joined);
    auto* axis = join->add_attribute();
    axis->set_name("axis");
    axis->set_type(onnx::AttributeProto::INT);
    axis->set_i(1);
  }
  const int joinedChannels = kChannels * static_cast<int>(v.parts.size());
  initializer(g, "w", {kOutputs, joinedChannels, v.kernel, v.kernel});
  initializer(g, "bias", {kOutputs});
  onnx::NodeProto* conv = node("Conv", {joined, "w", "bias"}, "y");
  addInts(*conv, "kernel_shape", {v.kernel, v.kernel});
  const int64_t pad = v.kernel / 2;
  addInts(*conv, "pads", {pad, pad, pad, pad});
  tensorInfo(g.add_output(), "y", kOutputs);
  if (v.joinAlsoOutput) tensorInfo(g.add_output(), joined, joinedChannels);
  // Read by nothing else: the unused doubling is cut off from the net by
  // being an output of its own.
  for (const char* doubling : {"d", "n"}) {
    if (std::find(v.parts.begin(), v.parts.end(), doubling) == v.parts.end()) {
      tensorInfo(g.add_output(), doubling, kChannels);
    }
  }
  return model;
}

cv::dnn::Net read(const onnx::ModelProto& model, bool ourLayers) {
  std::string bytes;
  model.SerializeToString(&bytes);
  if (!ourLayers) return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  platform::LayerOverride ours({{"Convolution", platform::OneDnnConvolutionLayer::create},
                                {"Resize", platform::BilinearResizeLayer::create}});
  return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
}

// The second forward: the first takes OpenCV's own resize while our layer
// checks that it reads the settings as meant.
cv::Mat forward(cv::dnn::Net& net, const cv::Mat& input, const cv::Mat& half) {
  for (int run = 0; run < 2; ++run) {
    net.setInput(input, "x");
    net.setInput(half, "h");
    net.forward("y");
  }
  return net.forward("y").clone();
}

int countNodes(const onnx::ModelProto& model) {
  int count = 0;
  for (const auto& n : model.graph().node()) count += n.op_type() == "Concat" || n.op_type() == "Resize";
  return count;
}

TEST(ConvolutionInputJoining, HandsJoinsToTheirConvolutionAndComputesTheSameBytes) {
  platform::silenceOpenCvLogging();
  const Variant variants[] = {
      {"computed tensors and the network's input", {"a", "x", "b"}, 3, false, 1, 2},
      {"two parts", {"b", "a"}, 3, false, 1, 2},
      {"a doubled part in a join", {"a", "d"}, 3, false, 1, 1},
      {"a doubling read alone", {"d"}, 3, false, 1, 1},
      {"a nearest-pixel doubling stays", {"n", "d", "b"}, 3, false, 1, 1},
      {"the join is also an output", {"a", "b"}, 3, true, 0, 3},
      {"a constant part, which the importer would take for a weight", {"a", "k"}, 3, false, 0, 3},
      {"one tensor twice", {"a", "a"}, 3, false, 0, 3},
      {"a 1x1 convolution, which another layer runs", {"a", "d"}, 1, false, 0, 3},
  };
  const cv::Mat input = loomtest::randomTensor({1, kChannels, kHeight, kWidth}, 2.0);
  const cv::Mat half = loomtest::randomTensor({1, kChannels, kHeight / 2, kWidth / 2}, 2.0);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const onnx::ModelProto model = joinedConvolution(v);
    onnx::ModelProto joined = model;
    ASSERT_EQ(platform::joinConvolutionInputs(joined, platform::runsOnOneDnn), v.expectedRewrites);
    EXPECT_EQ(countNodes(joined), v.expectedNodesLeft);
    if (v.expectedRewrites == 0) continue;

    cv::dnn::Net plain = read(model, false);
    const cv::Mat expected = forward(plain, input, half);
    for (auto precision : {platform::ConvolutionPrecision::Float, platform::ConvolutionPrecision::Bf16}) {
      cv::dnn::Net whole = read(model, true), parts = read(joined, true);
      platform::setConvolutionPrecision(whole, precision);
      platform::setConvolutionPrecision(parts, precision);
      const cv::Mat fromWhole = forward(whole, input, half), fromParts = forward(parts, input, half);
      ASSERT_EQ(fromParts.total(), fromWhole.total());
      EXPECT_EQ(0, std::memcmp(fromParts.data, fromWhole.data, fromWhole.total() * sizeof(float)))
          << "bfloat16: " << (precision == platform::ConvolutionPrecision::Bf16);
      const double tolerance = precision == platform::ConvolutionPrecision::Float ? 2e-4 : 3e-2;
      EXPECT_LT(cv::norm(expected, fromParts, cv::NORM_INF), tolerance * cv::norm(expected, cv::NORM_INF));
    }
  }
}

}  // namespace
