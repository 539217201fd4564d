// SPDX-License-Identifier: Apache-2.0
// Channel joins handed to the convolution that reads them: only joins that
// nothing else reads, of tensors the network computes, into a convolution
// our oneDNN layer runs; and the network computes the same bytes as with
// the join in place, in both precisions (on CPUs whose layers cannot read
// parts, the gate's capped runs take the layer's own join instead).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include "platform/imaging/opencv_logging.h"
#include "platform/inference/convolution_input_joining.h"
#include "platform/layers/fusing_convolution_layer.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "tests/support/convolution_reference.h"

namespace {

constexpr int kChannels = 5, kHeight = 23, kWidth = 37, kOutputs = 8;

struct Variant {
  const char* name;
  std::vector<std::string> parts;  // of x, a (ReLU of x), b (sigmoid of x), k (a constant)
  int kernel = 3;
  bool joinAlsoOutput = false;
  int expectedJoins = 1;
};

void addInts(onnx::NodeProto& node, const char* name, std::vector<int64_t> values) {
  auto* a = node.add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (int64_t v : values) a->add_ints(v);
}

void tensorInfo(onnx::ValueInfoProto* info, const std::string& name, int channels) {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (int d : {1, channels, kHeight, kWidth}) tensor->mutable_shape()->add_dim()->set_dim_value(d);
}

onnx::TensorProto* initializer(onnx::GraphProto& g, const std::string& name, std::vector<int64_t> dims) {
  onnx::TensorProto* t = g.add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  int64_t count = 1;
  for (int64_t d : dims) {
    t->add_dims(d);
    count *= d;
  }
  cv::RNG rng(5);
  for (int64_t i = 0; i < count; ++i) t->add_float_data(rng.uniform(-0.3f, 0.3f));
  return t;
}

onnx::ModelProto joinedConvolution(const Variant& v) {
  onnx::ModelProto model;
  model.set_ir_version(6);
  model.add_opset_import()->set_version(11);
  onnx::GraphProto& g = *model.mutable_graph();
  g.set_name("joined convolution");
  tensorInfo(g.add_input(), "x", kChannels);
  auto node = [&](const std::string& op, std::vector<std::string> inputs, const std::string& output) {
    onnx::NodeProto* n = g.add_node();
    n->set_op_type(op);
    n->set_name(output + "_node");
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  };
  node("Relu", {"x"}, "a");
  node("Sigmoid", {"x"}, "b");
  initializer(g, "k", {1, kChannels, kHeight, kWidth});
  onnx::NodeProto* join = node("Concat", v.parts, "joined");
  auto* axis = join->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  const int joinedChannels = kChannels * static_cast<int>(v.parts.size());
  initializer(g, "w", {kOutputs, joinedChannels, v.kernel, v.kernel});
  initializer(g, "bias", {kOutputs});
  onnx::NodeProto* conv = node("Conv", {"joined", "w", "bias"}, "y");
  addInts(*conv, "kernel_shape", {v.kernel, v.kernel});
  const int64_t pad = v.kernel / 2;
  addInts(*conv, "pads", {pad, pad, pad, pad});
  tensorInfo(g.add_output(), "y", kOutputs);
  if (v.joinAlsoOutput) tensorInfo(g.add_output(), "joined", joinedChannels);
  return model;
}

cv::dnn::Net read(const onnx::ModelProto& model, bool ourLayers) {
  std::string bytes;
  model.SerializeToString(&bytes);
  if (!ourLayers) return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  platform::LayerOverride ours({{"Convolution", platform::OneDnnConvolutionLayer::create}});
  return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
}

cv::Mat forward(cv::dnn::Net& net, const cv::Mat& input) {
  net.setInput(input);
  return net.forward("y").clone();
}

TEST(ConvolutionInputJoining, HandsJoinsToTheirConvolutionAndComputesTheSameBytes) {
  platform::silenceOpenCvLogging();
  const Variant variants[] = {
      {"computed tensors and the network's input", {"a", "x", "b"}},
      {"two parts", {"b", "a"}},
      {"the join is also an output", {"a", "b"}, 3, true, 0},
      {"a constant part, which the importer would take for a weight", {"a", "k"}, 3, false, 0},
      {"one tensor twice", {"a", "a"}, 3, false, 0},
      {"a 1x1 convolution, which another layer runs", {"a", "b"}, 1, false, 0},
  };
  const cv::Mat input = loomtest::randomTensor({1, kChannels, kHeight, kWidth}, 2.0);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const onnx::ModelProto model = joinedConvolution(v);
    onnx::ModelProto joined = model;
    ASSERT_EQ(platform::joinConvolutionInputs(joined, platform::runsOnOneDnn), v.expectedJoins);
    if (v.expectedJoins == 0) continue;
    for (const auto& n : joined.graph().node()) EXPECT_NE(n.op_type(), "Concat");

    cv::dnn::Net plain = read(model, false);
    const cv::Mat expected = forward(plain, input);
    for (auto precision : {platform::ConvolutionPrecision::Float, platform::ConvolutionPrecision::Bf16}) {
      cv::dnn::Net whole = read(model, true), parts = read(joined, true);
      platform::setConvolutionPrecision(whole, precision);
      platform::setConvolutionPrecision(parts, precision);
      const cv::Mat fromWhole = forward(whole, input), fromParts = forward(parts, input);
      ASSERT_EQ(fromParts.total(), fromWhole.total());
      EXPECT_EQ(0, std::memcmp(fromParts.data, fromWhole.data, fromWhole.total() * sizeof(float)))
          << "bfloat16: " << (precision == platform::ConvolutionPrecision::Bf16);
      const double tolerance = precision == platform::ConvolutionPrecision::Float ? 2e-4 : 3e-2;
      EXPECT_LT(cv::norm(expected, fromParts, cv::NORM_INF), tolerance * cv::norm(expected, cv::NORM_INF));
    }
  }
}

}  // namespace
