// SPDX-License-Identifier: Apache-2.0
// The matting network's own layers read from ONNX: MODNet's split
// normalisations (slices, a batch norm and an instance norm, joined, a ReLU)
// fused into one layer, exact groups only, computing what OpenCV computes
// from the unfused graph; and its resizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include "platform/inference/split_normalization_fusion.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/layers/bilinear_resize_layer.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/split_normalization_layer.h"
#include "tests/support/convolution_reference.h"
#include "tests/support/onnx_graph.h"

namespace {

// The test tensor is 1 × 6 × 9 × 11, and both slices cut its six channels.
constexpr int kChannels = 6, kHeight = 9, kWidth = 11;

// Describes one graph shape to build, with the number of fused groups the pass must report for it.
struct Variant {
  const char* name;
  int opset = 11;          // 9: slices take attributes
  // The remaining kChannels - split channels go through the instance norm; with split 2 that is 4.
  int split = 2;           // the batch-normed channels
  // Equals split for an exact partition. With split 2 and restStart 3, channel 2 falls in neither
  // slice and the group must not fuse.
  int restStart = 2;       // where the second slice starts
  bool relu = true;
  // Declares the joined tensor as a graph output too, so it is also read outside the block.
  bool concatAlsoOutput = false;
  // Feeds the batch norm's output to a second Concat as well, outside the block.
  bool batchNormUsedTwice = false;
  int expectedGroups = 1;
};

class Graph {
 public:
  explicit Graph(int opset) {
    // The IR version follows the opset asked for: 6 for opset 10 and above, 4 below.
    model_.set_ir_version(opset >= 10 ? 6 : 4);
    model_.add_opset_import()->set_version(opset);
    graph().set_name("split normalisation");
  }
  onnx::GraphProto& graph() { return *model_.mutable_graph(); }
  onnx::ModelProto& model() { return model_; }

  // Every tensor declared this way gets the full input shape, 1 × 6 × 9 × 11, as float.
  void tensorInfo(onnx::ValueInfoProto* info, const std::string& name) {
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (int d : {1, kChannels, kHeight, kWidth}) tensor->mutable_shape()->add_dim()->set_dim_value(d);
  }
  void constant(const std::string& name, const std::vector<float>& values) {
    loomtest::addFloatInitializer(graph(), name, {static_cast<int64_t>(values.size())}, values);
  }
  // As the exporter writes them: Constant nodes.
  void integers(const std::string& name, int64_t value) {
    // Builds a one-element INT64 tensor from a Constant node, the form Slice reads its bounds from
    // at opset 10 and above.
    onnx::NodeProto* n = graph().add_node();
    n->set_op_type("Constant");
    n->add_output(name);
    auto* a = n->add_attribute();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    a->mutable_t()->set_data_type(onnx::TensorProto::INT64);
    a->mutable_t()->add_dims(1);
    a->mutable_t()->add_int64_data(value);
  }
  onnx::NodeProto* node(const std::string& op, std::vector<std::string> inputs, const std::string& output) {
    onnx::NodeProto* n = graph().add_node();
    n->set_op_type(op);
    // Node names come from their outputs, so each name is unique as long as each output is.
    n->set_name(output + "_node");
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  }
  void ints(onnx::NodeProto* n, const char* name, int64_t value) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    a->add_ints(value);
  }
  // Slices x along axis 1 (channels) from start to end.
  void slice(const Variant& v, const std::string& output, int64_t start, int64_t end) {
    if (v.opset >= 10) {
      integers(output + "_starts", start);
      integers(output + "_ends", end);
      integers(output + "_axes", 1);
      integers(output + "_steps", 1);
      node("Slice", {"x", output + "_starts", output + "_ends", output + "_axes", output + "_steps"}, output);
    } else {
      // Below opset 10 the bounds are attributes, and no steps are given.
      onnx::NodeProto* n = node("Slice", {"x"}, output);
      ints(n, "starts", start);
      ints(n, "ends", end);
      ints(n, "axes", 1);
    }
  }

 private:
  onnx::ModelProto model_;
};

// Builds x → two channel slices → BatchNormalization (epsilon 1e-3) and InstanceNormalization
// (epsilon 1e-5) → Concat on channels → optional ReLU, plus whatever extra readers the variant
// asks for.
onnx::ModelProto splitNormalization(const Variant& v) {
  Graph g(v.opset);
  g.tensorInfo(g.graph().add_input(), "x");
  const int rest = kChannels - v.split;
  // A fixed seed keeps each variant's parameters the same on every run.
  cv::RNG rng(3);
  auto values = [&](int n, float low, float high) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (float& x : out) x = rng.uniform(low, high);
    return out;
  };
  // Batch-norm parameters have one value per channel of the first slice; instance-norm parameters
  // have one per remaining channel.
  g.constant("bn_scale", values(v.split, 0.5f, 1.5f));
  g.constant("bn_bias", values(v.split, -0.5f, 0.5f));
  g.constant("bn_mean", values(v.split, -0.3f, 0.3f));
  g.constant("bn_var", values(v.split, 0.5f, 2.f));
  g.constant("in_scale", values(rest, 0.5f, 1.5f));
  g.constant("in_bias", values(rest, -0.5f, 0.5f));
  g.slice(v, "first", 0, v.split);
  // An end of INT64_MAX runs the slice to the last channel.
  g.slice(v, "rest", v.restStart, INT64_MAX);
  auto epsilon = [](onnx::NodeProto* n, float value) {
    auto* a = n->add_attribute();
    a->set_name("epsilon");
    a->set_type(onnx::AttributeProto::FLOAT);
    a->set_f(value);
  };
  epsilon(g.node("BatchNormalization", {"first", "bn_scale", "bn_bias", "bn_mean", "bn_var"}, "bn"), 1e-3f);
  epsilon(g.node("InstanceNormalization", {"rest", "in_scale", "in_bias"}, "in"), 1e-5f);
  onnx::NodeProto* concat = g.node("Concat", {"bn", "in"}, "joined");
  auto* axis = concat->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  std::string last = "joined";
  if (v.relu) {
    g.node("Relu", {"joined"}, "y");
    last = "y";
  }
  if (v.batchNormUsedTwice) {
    // Copying the axis attribute makes this second Concat join along channels too.
    g.node("Concat", {last, "bn"}, "y2")->add_attribute()->CopyFrom(*axis);
    last = "y2";
  }
  g.tensorInfo(g.graph().add_output(), last);
  // Without a ReLU the joined tensor is already the output, so it is not declared twice.
  if (v.concatAlsoOutput && last != "joined") g.tensorInfo(g.graph().add_output(), "joined");
  return g.model();
}

// Serialises the model and reads it while the override maps the fused op type to our layer. The
// unfused model has no such node, so it reads with OpenCV's layers alone.
cv::dnn::Net read(const onnx::ModelProto& model) {
  std::string bytes;
  model.SerializeToString(&bytes);
  platform::LayerOverride ours({{platform::kSplitNormalizationOp, platform::SplitNormalizationLayer::create}});
  return cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
}

TEST(SplitNormalizationFusion, FusesExactGroupsAndComputesWhatOpenCvDoes) {
  platform::silenceOpenCvLogging();
  const Variant variants[] = {
      {"exporter's form: Constant slice bounds, ReLU", 11, 2, 2, true, false, false, 1},
      {"no ReLU after it", 11, 3, 3, false, false, false, 1},
      {"opset 9: slice bounds as attributes", 9, 2, 2, true, false, false, 1},
      {"joined tensor also read elsewhere: the ReLU stays", 11, 2, 2, true, true, false, 1},
      {"slices that do not meet", 11, 2, 3, true, false, false, 0},
      {"batch norm output read twice", 11, 2, 2, true, false, true, 0},
  };
  cv::Mat input = loomtest::randomTensor({1, kChannels, kHeight, kWidth}, 3.0);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    onnx::ModelProto model = splitNormalization(v);
    // The pass edits its argument in place, so the unfused model is kept for the reference
    // network.
    onnx::ModelProto fused = model;
    EXPECT_EQ(platform::fuseSplitNormalizations(fused), v.expectedGroups);
    if (v.restStart != v.split) continue;  // not a valid MODNet block: nothing to compare
    cv::dnn::Net plain = read(model), ours = read(fused);
    // Output names come from the unfused network and are asked of both networks, so fusion must
    // keep every graph output's name.
    const std::vector<cv::String> outputs = plain.getUnconnectedOutLayersNames();
    std::vector<cv::Mat> expected, actual;
    plain.setInput(input);
    plain.forward(expected, outputs);
    ours.setInput(input);
    ours.forward(actual, outputs);
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Float rounding of the statistics, relative to the output's size.
      const double size = cv::norm(expected[i], cv::NORM_INF);
      EXPECT_LT(cv::norm(expected[i], actual[i], cv::NORM_INF), 1e-5 * size) << outputs[i];
      // Checks that the output carries real values, at least 0.5 in its largest entry, so the
      // relative bound is not checked against a near-zero output.
      EXPECT_GT(size, 0.5);
    }
  }
}

// The matting network's resizes as an exporter writes them (opset 11,
// linear, half-pixel, by scales), read with our layer and with OpenCV's:
// the same outputs, up and down.
TEST(BilinearResizeLayer, ReadsAsOpenCvDoes) {
  platform::silenceOpenCvLogging();
  // These scales give outputs of 32×48, 8×12 and 4×6 from the 16×24 input.
  for (float scale : {2.f, 0.5f, 0.25f}) {
    SCOPED_TRACE(scale);
    onnx::ModelProto model;
    model.set_ir_version(6);
    model.add_opset_import()->set_version(11);
    onnx::GraphProto& g = *model.mutable_graph();
    auto info = [](onnx::ValueInfoProto* v, const std::string& name, std::vector<int> dims) {
      v->set_name(name);
      auto* t = v->mutable_type()->mutable_tensor_type();
      t->set_elem_type(onnx::TensorProto::FLOAT);
      for (int d : dims) t->mutable_shape()->add_dim()->set_dim_value(d);
    };
    info(g.add_input(), "x", {1, 3, 16, 24});
    const int outH = static_cast<int>(16 * scale), outW = static_cast<int>(24 * scale);
    info(g.add_output(), "y", {1, 3, outH, outW});
    // An empty roi, the way exporters write it when resizing by scales.
    loomtest::addFloatInitializer(g, "roi", {0}, {});
    loomtest::addFloatInitializer(g, "scales", {4}, {1, 1, scale, scale});
    onnx::NodeProto* resize = g.add_node();
    resize->set_op_type("Resize");
    resize->set_name("resize");
    const std::vector<std::string> inputs{"x", "roi", "scales"};
    for (const std::string& name : inputs) *resize->add_input() = name;
    const std::string output = "y";
    resize->add_output(output);
    auto text = [&](const std::string& name, const std::string& value) {
      auto* a = resize->add_attribute();
      a->set_name(name);
      a->set_type(onnx::AttributeProto::STRING);
      a->set_s(value);
    };
    text("mode", "linear");
    text("coordinate_transformation_mode", "half_pixel");
    std::string bytes;
    model.SerializeToString(&bytes);
    // Read first with no override, so this network uses OpenCV's own resize.
    cv::dnn::Net plain = cv::dnn::readNetFromONNX(bytes.data(), bytes.size()), ours;
    {
      // The override lasts only for this block, which covers the second read.
      platform::LayerOverride override({{"Resize", platform::BilinearResizeLayer::create}});
      ours = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    }
    // Looks up the layer under "onnx_node!" plus the node name and checks that it is ours, so the
    // override took effect.
    ASSERT_FALSE(ours.getLayer(ours.getLayerId("onnx_node!resize")).dynamicCast<platform::BilinearResizeLayer>().empty());
    cv::Mat input = loomtest::randomTensor({1, 3, 16, 24}, 2.0);
    plain.setInput(input);
    cv::Mat expected = plain.forward().clone();
    for (int pass = 0; pass < 2; ++pass) {  // the first checks against OpenCV's, the second is ours alone
      ours.setInput(input);
      cv::Mat actual = ours.forward();
      ASSERT_EQ(expected.total(), actual.total());
      EXPECT_LT(cv::norm(expected, actual, cv::NORM_INF), 1e-5) << "pass " << pass;
    }
  }
}

// A plane long enough for the blocked sums, with a large common offset:
// the mean and variance must keep their digits.
TEST(SplitNormalizationLayer, InstancePlaneKeepsItsDigits) {
  // 128 × 1024 + 37 is odd, so it is not a whole number of blocks for any power-of-two block size.
  const long count = 128 * 1024 + 37;
  std::vector<float> in(static_cast<std::size_t>(count)), out(in.size());
  double sum = 0, squares = 0;
  for (long i = 0; i < count; ++i) {
    // Each value is 1000 plus thousandths from (i × 7919) mod 1000, so the values differ only in
    // their low digits under a large common offset.
    in[static_cast<std::size_t>(i)] = 1000.f + static_cast<float>((i * 7919) % 1000) / 1000.f;
    sum += in[static_cast<std::size_t>(i)];
  }
  // The reference mean and variance are taken in double, in two passes.
  const double mean = sum / static_cast<double>(count);
  for (float v : in) squares += (v - mean) * (v - mean);
  // Divides by count, not count − 1, and adds the same epsilon the layer gets.
  const double deviation = std::sqrt(squares / static_cast<double>(count) + 1e-5);
  // Applies scale 2 and bias 0.5 after normalising, which the expected value below repeats.
  platform::normalizeInstancePlane(in.data(), out.data(), count, 1e-5f, 2.f, 0.5f, false);
  // Samples every 4099th element across the plane.
  for (long i = 0; i < count; i += 4099) {
    const double expected = 2 * (in[static_cast<std::size_t>(i)] - mean) / deviation + 0.5;
    ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 2e-3) << i;
  }
}

}  // namespace
