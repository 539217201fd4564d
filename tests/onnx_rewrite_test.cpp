// SPDX-License-Identifier: Apache-2.0
// A small graph with the export patterns OpenCV 4.6 cannot import (Clip
// bounds as inputs, a squeeze-excitation block whose reshapes are computed
// from Shape on free dimensions) must import after the rewrite and compute
// the same values.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/dnn.hpp>

#include "platform/inference/onnx_model_rewrite.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/inference/opencv_ml_service.h"

namespace {

// kChannels is the only fixed dimension: it sets the channel size of x and y, the size of the
// square weight matrix and the loop bounds of the reference, so changing it keeps them consistent.
constexpr int kChannels = 4;

// Each node is named after its output plus "_node", so distinct output names give distinct node
// names. The node is returned so that callers can attach attributes.
onnx::NodeProto* addNode(onnx::GraphProto& g, const std::string& op, std::vector<std::string> inputs, std::string output) {
  onnx::NodeProto* node = g.add_node();
  node->set_op_type(op);
  node->set_name(output + "_node");
  for (auto& input : inputs) node->add_input(input);
  node->add_output(output);
  return node;
}

// When scalar is set the tensor gets no dims, which makes it rank 0. Otherwise it gets one dim of
// values.size(). FLOAT values go to float_data and every other type goes to int64_data.
void addConstant(onnx::GraphProto& g, const std::string& name, int type, std::vector<double> values, bool scalar) {
  onnx::NodeProto* node = addNode(g, "Constant", {}, name);
  auto* attribute = node->add_attribute();
  attribute->set_name("value");
  attribute->set_type(onnx::AttributeProto::TENSOR);
  onnx::TensorProto* t = attribute->mutable_t();
  t->set_data_type(type);
  if (!scalar) t->add_dims(static_cast<int64_t>(values.size()));
  for (double v : values) {
    if (type == onnx::TensorProto::FLOAT) t->add_float_data(static_cast<float>(v));
    else t->add_int64_data(static_cast<int64_t>(v));
  }
}

void addIntsAttribute(onnx::NodeProto* node, const std::string& name, std::vector<int64_t> values) {
  auto* attribute = node->add_attribute();
  attribute->set_name(name);
  attribute->set_type(onnx::AttributeProto::INTS);
  for (auto v : values) attribute->add_ints(v);
}

// A dim string that starts with a digit becomes a fixed dim_value, and anything else becomes a
// symbolic dim_param. For example, {"batch", "4", ...} gives a free batch with 4 channels.
void setTensorType(onnx::ValueInfoProto* info, const std::string& name, std::vector<std::string> dims) {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  for (auto& d : dims) {
    auto* dim = tensor->mutable_shape()->add_dim();
    if (std::isdigit(static_cast<unsigned char>(d[0]))) dim->set_dim_value(std::stoll(d));
    else dim->set_dim_param(d);
  }
}

// y = clip(x, 0, 6) * sigmoid(W . mean_hw(clip(x, 0, 6)))
onnx::ModelProto exportedStyleModel() {
  onnx::ModelProto model;
  model.set_ir_version(6);
  model.add_opset_import()->set_version(11);
  onnx::GraphProto& g = *model.mutable_graph();
  g.set_name("se");
  setTensorType(g.add_input(), "x", {"batch", std::to_string(kChannels), "height", "width"});
  setTensorType(g.add_output(), "y", {"batch", std::to_string(kChannels), "height", "width"});
  // lo and hi are rank-0 tensors fed to Clip as its second and third inputs rather than given as
  // attributes.
  addConstant(g, "lo", onnx::TensorProto::FLOAT, {0}, true);
  addConstant(g, "hi", onnx::TensorProto::FLOAT, {6}, true);
  addNode(g, "Clip", {"x", "lo", "hi"}, "c");
  addNode(g, "GlobalAveragePool", {"c"}, "pool");
  // Batch and channel counts are read at run time: Gather takes a scalar from the Shape of c, and
  // Unsqueeze turns it into a one-element vector. Concat then builds [batch, channels], which
  // flattens pool from (N,C,1,1) to (N,C).
  addNode(g, "Shape", {"c"}, "shape");
  addConstant(g, "i0", onnx::TensorProto::INT64, {0}, true);
  addConstant(g, "i1", onnx::TensorProto::INT64, {1}, true);
  addNode(g, "Gather", {"shape", "i0"}, "b");
  addNode(g, "Gather", {"shape", "i1"}, "ch");
  addIntsAttribute(addNode(g, "Unsqueeze", {"b"}, "b1"), "axes", {0});
  addIntsAttribute(addNode(g, "Unsqueeze", {"ch"}, "ch1"), "axes", {0});
  auto* concat = addNode(g, "Concat", {"b1", "ch1"}, "flat_shape");
  auto* axis = concat->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(0);
  addNode(g, "Reshape", {"pool", "flat_shape"}, "flat");
  onnx::TensorProto* weights = g.add_initializer();
  weights->set_name("w");
  weights->set_data_type(onnx::TensorProto::FLOAT);
  weights->add_dims(kChannels);
  weights->add_dims(kChannels);
  // In row-major order, i % 5 == 0 picks i = 0, 5, 10, 15, the diagonal of the 4x4 matrix. So w
  // has 1 on the diagonal and 0.25 elsewhere.
  for (int i = 0; i < kChannels * kChannels; ++i) weights->add_float_data(i % (kChannels + 1) == 0 ? 1.0f : 0.25f);
  addNode(g, "MatMul", {"flat", "w"}, "mm");
  addNode(g, "Sigmoid", {"mm"}, "gate");
  // "one" is a one-element vector rather than a scalar because Concat joins rank-1 pieces. This
  // makes gate_shape [batch, channels, 1, 1].
  addConstant(g, "one", onnx::TensorProto::INT64, {1}, false);
  auto* concat4 = addNode(g, "Concat", {"b1", "ch1", "one", "one"}, "gate_shape");
  concat4->add_attribute()->CopyFrom(*axis);
  addNode(g, "Reshape", {"gate", "gate_shape"}, "gate4");
  addNode(g, "Shape", {"c"}, "shape2");
  // Expand broadcasts the (N,C,1,1) gate to the run-time shape of c before the elementwise Mul.
  addNode(g, "Expand", {"gate4", "shape2"}, "gate_full");
  addNode(g, "Mul", {"c", "gate_full"}, "y");
  return model;
}

// Only batch index 0 is read, so the input must be a 1xCxHxW float tensor. Each channel is clipped
// in place and its clipped values are averaged over h*w.
cv::Mat referenceOutput(const cv::Mat& input) {
  const int h = input.size[2], w = input.size[3];
  cv::Mat output = input.clone();
  std::vector<double> mean(kChannels, 0);
  for (int c = 0; c < kChannels; ++c) {
    for (int i = 0; i < h * w; ++i) {
      float& v = output.ptr<float>(0, c)[i];
      v = std::clamp(v, 0.f, 6.f);
      mean[c] += v;
    }
    mean[c] /= h * w;
  }
  for (int c = 0; c < kChannels; ++c) {
    double z = 0;
    // W[k][c] sits at flat index k*kChannels + c, matching the product of the (1,C) row and w. For
    // c = 1, k = 1 gives index 5 and weight 1.0, while the other k give 0.25.
    for (int k = 0; k < kChannels; ++k) z += mean[k] * ((k * kChannels + c) % (kChannels + 1) == 0 ? 1.0 : 0.25);
    double gate = 1 / (1 + std::exp(-z));
    for (int i = 0; i < h * w; ++i) output.ptr<float>(0, c)[i] = static_cast<float>(output.ptr<float>(0, c)[i] * gate);
  }
  return output;
}

TEST(OnnxRewrite, ExportPatternsImportAndComputeTheSameValues) {
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  onnx::ModelProto model = exportedStyleModel();
  std::string original;
  model.SerializeToString(&original);
  // The unrewritten model has to fail to import, otherwise the test proves nothing about the
  // rewrite.
  EXPECT_THROW(cv::dnn::readNetFromONNX(original.data(), original.size()), cv::Exception);

  platform::rewriteForOpenCv(model);
  std::string rewritten;
  model.SerializeToString(&rewritten);
  cv::dnn::Net net = cv::dnn::readNetFromONNX(rewritten.data(), rewritten.size());
  // Running two spatial sizes through one imported net catches a rewrite that baked h and w into
  // constants.
  for (auto [h, w] : {std::pair{6, 10}, std::pair{3, 5}}) {  // free dimensions stay free
    int shape[] = {1, kChannels, h, w};
    cv::Mat input(4, shape, CV_32F);
    // Values in [-2, 8) fall below 0 and above 6, so both clip bounds take effect.
    cv::randu(input, -2.0, 8.0);
    net.setInput(input);
    cv::Mat output = net.forward();
    cv::Mat expected = referenceOutput(input);
    ASSERT_EQ(output.total(), expected.total());
    EXPECT_LT(cv::norm(output, expected, cv::NORM_INF), 1e-5) << h << "x" << w;
  }
  // After the rewrite no Shape or Expand node may remain, and each Clip keeps a single input.
  for (const auto& node : model.graph().node()) {
    EXPECT_NE(node.op_type(), "Shape");
    EXPECT_NE(node.op_type(), "Expand");
    if (node.op_type() == "Clip") {
      EXPECT_EQ(node.input_size(), 1);
    }
  }
}

}  // namespace
