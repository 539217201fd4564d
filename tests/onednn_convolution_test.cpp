// SPDX-License-Identifier: Apache-2.0
// The oneDNN convolutions must compute what OpenCV's own Convolution layer
// computes, to within 2e-4 in float and within bfloat16's rounding in
// bfloat16, for the shapes matting networks use, alone and inside a network
// read from ONNX with the override in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/image_ops.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/layers/convolution_precision.h"
#include "platform/layers/onednn_convolution.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "platform/layers/pointwise_bf16.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/separable_convolution_layer.h"
#include "platform/inference/opencv_ml_service.h"
#include "platform/files/shipped_files.h"
#include "platform/vision/shipped_models.h"
#include "platform/media/ffmpeg_media_service.h"
#include "tests/support/convolution_reference.h"
#include "tests/support/fixtures.h"

namespace {

using loomtest::convolutionParams;
using loomtest::randomTensor;

constexpr double kTolerance = 2e-4;

struct Case {
  const char* name;
  platform::ConvolutionShape shape;
  platform::ConvolutionActivation activation;
  int height, width, batch;
};

platform::ConvolutionShape shape(int in, int out, int groups, int kernel, int stride, int pad) {
  platform::ConvolutionShape s;
  s.inputChannels = in;
  s.outputChannels = out;
  s.groups = groups;
  s.kernelHeight = s.kernelWidth = kernel;
  s.strideHeight = s.strideWidth = stride;
  s.padTop = s.padLeft = s.padBottom = s.padRight = pad;
  return s;
}

int outputSize(int input, int kernel, int stride, int padBegin, int padEnd) {
  return (input + padBegin + padEnd - kernel) / stride + 1;
}

// The case as OpenCV's own layer takes it.
loomtest::ReferenceConvolution reference(const Case& c) {
  const platform::ConvolutionShape& s = c.shape;
  loomtest::ReferenceConvolution r;
  r.kernelHeight = s.kernelHeight;
  r.kernelWidth = s.kernelWidth;
  r.strideHeight = s.strideHeight;
  r.strideWidth = s.strideWidth;
  r.padTop = s.padTop;
  r.padLeft = s.padLeft;
  r.padBottom = s.padBottom;
  r.padRight = s.padRight;
  r.groups = s.groups;
  r.activation = c.activation;
  return r;
}

TEST(OneDnnConvolution, MatchesOpenCvOnMattingShapes) {
  using Kind = platform::ConvolutionActivation::Kind;
  const Case cases[] = {
      {"3x3 with ReLU", shape(16, 24, 1, 3, 1, 1), {Kind::Relu, 0.f, 0.f}, 37, 29, 1},
      {"depthwise 3x3 with ReLU6", shape(32, 32, 32, 3, 1, 1), {Kind::Clip, 0.f, 6.f}, 40, 33, 1},
      {"3x3 stride 2, odd sizes", shape(35, 32, 1, 3, 2, 1), {}, 41, 30, 1},
      {"1x1, two images", shape(24, 40, 1, 1, 1, 0), {}, 20, 17, 2},
      {"5x5 with leaky ReLU", shape(12, 8, 1, 5, 1, 2), {Kind::Relu, 0.1f, 0.f}, 23, 31, 1},
      {"tall: many bands", shape(8, 16, 1, 3, 1, 1), {Kind::Relu, 0.f, 0.f}, 301, 12, 1},
      {"5x5 stride 2 over bands, two images", shape(16, 16, 1, 5, 2, 2), {}, 203, 14, 2},
  };
  std::vector<platform::ConvolutionPrecision> precisions{platform::ConvolutionPrecision::Float};
  if (platform::bf16Hardware() != platform::Bf16Hardware::None) {
    precisions.push_back(platform::ConvolutionPrecision::Bf16);
  }
  cv::setRNGSeed(7);
  for (const Case& c : cases) {
   for (platform::ConvolutionPrecision precision : precisions) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(precision == platform::ConvolutionPrecision::Bf16 ? "bfloat16" : "float");
    const platform::ConvolutionShape& s = c.shape;
    const int outH = outputSize(c.height, s.kernelHeight, s.strideHeight, s.padTop, s.padBottom);
    const int outW = outputSize(c.width, s.kernelWidth, s.strideWidth, s.padLeft, s.padRight);
    const double fanIn = s.inputChannels / s.groups * s.kernelHeight * s.kernelWidth;
    cv::Mat weights = randomTensor({s.outputChannels, s.inputChannels / s.groups, s.kernelHeight, s.kernelWidth},
                                   2.0 / std::sqrt(fanIn));
    cv::Mat bias = randomTensor({s.outputChannels, 1}, 0.5);
    cv::Mat input = randomTensor({c.batch, s.inputChannels, c.height, c.width}, 2.0);

    platform::OneDnnConvolution convolution(s, weights.ptr<float>(), bias.ptr<float>(), c.activation, precision,
                                            c.height, c.width, outH, outW);
    cv::Mat actual(std::vector<int>{c.batch, s.outputChannels, outH, outW}, CV_32F, cv::Scalar(-1000));
    convolution.run(input.ptr<float>(), actual.ptr<float>(), c.batch);
    cv::Mat expected = loomtest::openCvConvolution(reference(c), weights, bias, input);
    ASSERT_EQ(expected.total(), actual.total());
    if (precision == platform::ConvolutionPrecision::Float) {
      EXPECT_LT(cv::norm(expected, actual, cv::NORM_INF), kTolerance);
    } else {
      // Each product of two values rounded to bfloat16 is off by at most
      // 2^-8 of its size, so each output by 2^-8 of the sum of its terms'
      // sizes: the same convolution over the absolute values, without bias
      // or activation (which only shrink differences).
      loomtest::ReferenceConvolution sizes = reference(c);
      sizes.activation = {};
      cv::Mat termSizes = loomtest::openCvConvolution(sizes, cv::abs(weights), cv::Mat::zeros(bias.size(), CV_32F),
                                                      cv::abs(input));
      cv::Mat error = cv::abs(expected - actual) - termSizes / 256;
      EXPECT_LT(cv::norm(cv::max(error, 0.0), cv::NORM_INF), 1e-4);
    }
    if (std::string(c.name).find("many bands") != std::string::npos) {
      EXPECT_GT(convolution.bandCount(), 2);
    }
   }
  }
}

TEST(OneDnnConvolutionLayer, TakesOnlySpatialKernelsOverSeveralChannels) {
  auto isOneDnn = [](cv::dnn::LayerParams p) {
    return !platform::OneDnnConvolutionLayer::create(p).dynamicCast<platform::OneDnnConvolutionLayer>().empty();
  };
  EXPECT_TRUE(isOneDnn(convolutionParams(16, 16, 1, 3)));
  EXPECT_TRUE(isOneDnn(convolutionParams(8, 4, 1, 5)));
  EXPECT_FALSE(isOneDnn(convolutionParams(16, 16, 16, 3)));  // depthwise
  EXPECT_FALSE(isOneDnn(convolutionParams(16, 32, 1, 1)));   // 1x1
  EXPECT_FALSE(isOneDnn(convolutionParams(3, 32, 1, 3)));    // the image itself
  cv::dnn::LayerParams same = convolutionParams(16, 16, 1, 3);
  same.set("pad_mode", "SAME");
  EXPECT_FALSE(isOneDnn(same));
}

// A network built as an exporter writes one, with free input dimensions.
class OnnxGraph {
 public:
  OnnxGraph() {
    model_.set_ir_version(6);
    model_.add_opset_import()->set_version(11);
    graph().set_name("convolutions");
  }
  onnx::GraphProto& graph() { return *model_.mutable_graph(); }

  void input(const std::string& name, int channels) { typed(graph().add_input(), name, channels); }
  void output(const std::string& name, int channels) { typed(graph().add_output(), name, channels); }

  onnx::NodeProto* node(const std::string& op, std::vector<std::string> inputs, const std::string& output) {
    onnx::NodeProto* n = graph().add_node();
    n->set_op_type(op);
    n->set_name(output + "_node");
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  }

  // Random values of the given shape, uniform in [-scale, scale].
  void constant(const std::string& name, std::vector<int> dims, double scale, double offset = 0) {
    onnx::TensorProto* t = graph().add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    int count = 1;
    for (int d : dims) {
      t->add_dims(d);
      count *= d;
    }
    cv::Mat values(1, count, CV_32F);
    cv::randu(values, offset - scale, offset + scale);
    for (int i = 0; i < count; ++i) t->add_float_data(values.at<float>(i));
  }

  static void ints(onnx::NodeProto* n, const std::string& name, std::vector<int64_t> values) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
  }

  // Conv with weights of `in / groups` channels and a bias.
  void conv(const std::string& from, const std::string& to, int in, int out, int groups, int kernel, int stride) {
    const double fanIn = in / groups * kernel * kernel;
    constant(to + "_w", {out, in / groups, kernel, kernel}, 2.0 / std::sqrt(fanIn));
    constant(to + "_b", {out}, 0.2);
    onnx::NodeProto* n = node("Conv", {from, to + "_w", to + "_b"}, to);
    ints(n, "kernel_shape", {kernel, kernel});
    ints(n, "strides", {stride, stride});
    ints(n, "pads", {kernel / 2, kernel / 2, kernel / 2, kernel / 2});
    auto* g = n->add_attribute();
    g->set_name("group");
    g->set_type(onnx::AttributeProto::INT);
    g->set_i(groups);
  }

  void batchNorm(const std::string& from, const std::string& to, int channels) {
    constant(to + "_scale", {channels}, 1.5);
    constant(to + "_shift", {channels}, 0.5);
    constant(to + "_mean", {channels}, 0.3);
    constant(to + "_var", {channels}, 0.5, 1.0);
    node("BatchNormalization", {from, to + "_scale", to + "_shift", to + "_mean", to + "_var"}, to);
  }

  std::string serialized() const {
    std::string bytes;
    model_.SerializeToString(&bytes);
    return bytes;
  }

 private:
  static void typed(onnx::ValueInfoProto* info, const std::string& name, int channels) {
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    auto* shape = tensor->mutable_shape();
    shape->add_dim()->set_dim_value(1);
    shape->add_dim()->set_dim_value(channels);
    shape->add_dim()->set_dim_param("height");
    shape->add_dim()->set_dim_param("width");
  }

  onnx::ModelProto model_;
};

// conv 3x3 + BN + ReLU, depthwise 3x3 + ReLU, conv 3x3 stride 2, 1x1,
// 5x5, and a concatenation of a convolution's output with its input (which
// needs the right output shape while free dimensions are still unknown).
std::string smallMattingLikeNet() {
  OnnxGraph g;
  g.input("x", 3);
  g.output("y", 8);
  g.conv("x", "stem", 3, 16, 1, 3, 1);
  g.conv("stem", "c1", 16, 16, 1, 3, 1);
  g.batchNorm("c1", "bn1", 16);
  g.node("Relu", {"bn1"}, "r1");
  g.conv("r1", "dw", 16, 16, 16, 3, 1);
  g.node("Relu", {"dw"}, "r2");
  g.conv("r2", "down", 16, 24, 1, 3, 2);
  g.conv("down", "pw", 24, 32, 1, 1, 1);
  g.conv("pw", "c5", 32, 16, 1, 5, 1);
  auto* concat = g.node("Concat", {"c5", "down"}, "cat");
  auto* axis = concat->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  g.conv("cat", "y", 40, 8, 1, 3, 1);
  return g.serialized();
}

int oneDnnLayers(cv::dnn::Net& net) {
  int count = 0;
  for (const std::string& name : net.getLayerNames()) {
    if (!net.getLayer(net.getLayerId(name)).dynamicCast<platform::OneDnnConvolutionLayer>().empty()) ++count;
  }
  return count;
}

bool cpuHasBf16() { return platform::bf16Hardware() != platform::Bf16Hardware::None; }

// Differences of two [0, 1] outputs as 8-bit levels.
struct LevelDifference {
  double mean;
  int p999, max;
};
LevelDifference levelDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat a8, b8, difference;
  a.reshape(1, static_cast<int>(a.total())).convertTo(a8, CV_8U, 255.0);
  b.reshape(1, static_cast<int>(b.total())).convertTo(b8, CV_8U, 255.0);
  cv::absdiff(a8, b8, difference);
  std::vector<uchar> sorted(difference.begin<uchar>(), difference.end<uchar>());
  std::sort(sorted.begin(), sorted.end());
  return {cv::mean(difference)[0], sorted[sorted.size() * 999 / 1000], sorted.back()};
}

TEST(OneDnnConvolutionOverride, SmallNetMatchesOpenCv) {
  platform::silenceOpenCvLogging();
  cv::setRNGSeed(11);
  const std::string bytes = smallMattingLikeNet();
  cv::dnn::Net plain = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  cv::dnn::Net oneDnn;
  {
    platform::LayerOverride override({{"Convolution", platform::OneDnnConvolutionLayer::create}});
    oneDnn = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  }
  cv::dnn::Net after = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  EXPECT_EQ(oneDnnLayers(plain), 0);
  EXPECT_EQ(oneDnnLayers(oneDnn), 4);  // c1, down, c5, y
  EXPECT_EQ(oneDnnLayers(after), 0);   // the override ends with its scope
  const std::vector<std::string> ourOthers = {"onnx_node!stem_node", "onnx_node!dw_node", "onnx_node!pw_node"};
  for (const std::string& name : ourOthers) {
    EXPECT_FALSE(oneDnn.getLayer(oneDnn.getLayerId(name)).dynamicCast<platform::SeparableConvolutionLayer>().empty())
        << name;
  }

  for (auto [h, w] : {std::pair{70, 33}, std::pair{48, 40}}) {
    cv::Mat input = randomTensor({1, 3, h, w}, 1.0);
    plain.setInput(input);
    cv::Mat expected = plain.forward().clone();
    platform::setConvolutionPrecision(oneDnn, platform::ConvolutionPrecision::Float);
    oneDnn.setInput(input);
    cv::Mat actual = oneDnn.forward().clone();
    ASSERT_EQ(expected.total(), actual.total()) << h << "x" << w;
    EXPECT_LT(cv::norm(expected, actual, cv::NORM_INF), kTolerance) << h << "x" << w;
    EXPECT_GT(cv::norm(expected, cv::NORM_INF), 0.1);  // not a trivially small output
    // The batch norm and the ReLUs ran inside the convolutions before them.
    std::vector<double> timings;
    oneDnn.getPerfProfile(timings);
    for (const char* fused : {"onnx_node!bn1_node", "onnx_node!r1_node", "onnx_node!r2_node"}) {
      const int id = oneDnn.getLayerId(fused);
      ASSERT_GT(id, 0) << fused;
      EXPECT_EQ(timings.at(static_cast<size_t>(id - 1)), 0) << fused;
    }
    if (cpuHasBf16()) {
      // Seven layers of 8-bit mantissas: within a few percent of the output.
      platform::setConvolutionPrecision(oneDnn, platform::ConvolutionPrecision::Bf16);
      oneDnn.setInput(input);
      cv::Mat rounded = oneDnn.forward();
      EXPECT_LT(cv::norm(expected, rounded, cv::NORM_INF), 0.03 * cv::norm(expected, cv::NORM_INF)) << h << "x" << w;
      EXPECT_GT(cv::norm(expected, rounded, cv::NORM_INF), 0) << "bfloat16 did not run";
    }
  }
}

// The network input of a shared 720p frame for a compiled model, as the
// matting service prepares it.
cv::Mat sharedFrameBlob(const std::filesystem::path& shared, const platform::CompiledModelManifest& manifest) {
  auto media = platform::makeFfmpegMediaService();
  auto reader = media->openAsset((shared / "footage" / "people" / "p08_asl_book__720p.mp4").string())->makeReader(0);
  if (!reader->startReading()) return {};
  auto sample = reader->copyNextSample();
  if (!sample || !sample->imageBuffer) return {};
  cv::Mat resized, bgr;
  cv::resize(platform::bgraView(*sample->imageBuffer), resized, cv::Size(manifest.inputWidth, manifest.inputHeight),
             0, 0, cv::INTER_AREA);
  cv::cvtColor(resized, bgr, cv::COLOR_BGRA2BGR);
  const double mean = -manifest.bias / manifest.scale;
  return cv::dnn::blobFromImage(bgr, manifest.scale, cv::Size(), cv::Scalar(mean, mean, mean),
                                manifest.channelOrder == "RGB", false);
}

// Our layers with OpenCV's own in place of the separable-network kernels, so
// that only the oneDNN convolutions differ from OpenCV's network.
cv::Ptr<cv::dnn::Layer> oneDnnConvolutionsOnly(cv::dnn::LayerParams& params) {
  cv::Ptr<cv::dnn::Layer> layer = platform::OneDnnConvolutionLayer::create(params);
  if (layer.dynamicCast<platform::OneDnnConvolutionLayer>().empty()) return cv::dnn::ConvolutionLayer::create(params);
  return layer;
}

// The MODNet export stand-in on a real frame. Its random weights magnify
// any change of arithmetic a thousandfold, so the oneDNN convolutions are
// compared with the rest of the network OpenCV's: the matte may move by
// 2e-4 at most in float. In bfloat16, what it moves is a numeric check (the
// trained fixture below is the quality check).
TEST(OneDnnConvolutionOverride, MattingStandInMatchesOpenCvOnAFrame) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared models are not here";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  auto ml = platform::makeOpenCvMlService();
  loomtest::TempDir dir;
  const std::string compiled = dir.file("standin.compiled");
  ml->compileModel((*shared / "models" / "modnet_export_standin_src_pha_opset11.onnx").string(), compiled);
  const platform::CompiledModelManifest manifest = platform::readManifest(compiled);
  cv::Mat blob = sharedFrameBlob(*shared, manifest);
  ASSERT_FALSE(blob.empty());

  const std::string graph = compiled + "/" + platform::kCompiledGraphFile;
  cv::dnn::Net plain = cv::dnn::readNetFromONNX(graph);
  cv::dnn::Net oneDnn;
  {
    platform::LayerOverride override({{"Convolution", oneDnnConvolutionsOnly}});
    oneDnn = cv::dnn::readNetFromONNX(graph);
  }
  EXPECT_GT(oneDnnLayers(oneDnn), 10);
  plain.setInput(blob, manifest.inputName);
  cv::Mat expected = plain.forward(manifest.outputName).clone();
  platform::setConvolutionPrecision(oneDnn, platform::ConvolutionPrecision::Float);
  oneDnn.setInput(blob, manifest.inputName);
  cv::Mat actual = oneDnn.forward(manifest.outputName).clone();
  EXPECT_LT(cv::norm(expected, actual, cv::NORM_INF), kTolerance);
  if (cpuHasBf16()) {
    platform::setConvolutionPrecision(oneDnn, platform::ConvolutionPrecision::Bf16);
    oneDnn.setInput(blob, manifest.inputName);
    const LevelDifference moved = levelDifference(actual, oneDnn.forward(manifest.outputName));
    EXPECT_LT(moved.mean, 1.0);
    EXPECT_LE(moved.max, 12);
  }
}

// Trained weights through the matting layers: the fixture's layers are all
// too narrow to run in bfloat16, so BodyPix (whose deep 1x1 convolutions do)
// stands for a trained network. On a real frame its person probability, at
// the network's own size and before any mask is drawn, moves by about 0.07
// levels on average and 1.1 at most with its weights' remainder kept, as
// the tools run it, at the soft edges where the probability is steepest
// (with weights in 8 bits it was 0.2 and 3.6 to 4). The bounds are the precision the tools promise, a mean of 0.25 and
// 2 levels at the 99.9th percentile, which leaves room for how builds round
// the float path; the tools' own outputs are measured by
// bench/precision_report.sh.
TEST(OneDnnConvolutionOverride, TrainedNetworkKeepsItsLevelsInBf16) {
  auto shared = loomtest::sharedDir();
  if (!shared) GTEST_SKIP() << "shared footage is not here";
  if (!platform::bf16PointwisePays(512, 512)) GTEST_SKIP() << "this CPU runs BodyPix's 1x1 products in float";
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::CompiledModelManifest bodyPix;
  bodyPix.inputWidth = 641;
  bodyPix.inputHeight = 369;
  bodyPix.scale = 2.0 / 255;
  bodyPix.bias = -1;
  bodyPix.channelOrder = "RGB";
  cv::Mat blob = sharedFrameBlob(*shared, bodyPix);
  ASSERT_FALSE(blob.empty());
  cv::dnn::Net net;
  {
    platform::LayerOverride override({{"Convolution", platform::OneDnnConvolutionLayer::create}});
    net = cv::dnn::readNetFromONNX(platform::shippedModelPath(platform::kBodyPixModel));
  }
  platform::keepBf16WeightRemainders(net);  // as the tools run BodyPix
  platform::setConvolutionPrecision(net, platform::ConvolutionPrecision::Float);
  net.setInput(blob);
  cv::Mat exact = net.forward("segments").clone();
  platform::setConvolutionPrecision(net, platform::ConvolutionPrecision::Bf16);
  net.setInput(blob);
  cv::Mat rounded = net.forward("segments");
  EXPECT_GT(cv::norm(exact, rounded, cv::NORM_INF), 0) << "bfloat16 did not run";
  // In levels before rounding to 8 bits: a whole level more or less at one
  // pixel would otherwise hang on how a compiler rounded the float path.
  cv::Mat difference = cv::abs(exact - rounded);
  cv::Mat moved = difference.reshape(1, 1) * 255.0;
  std::vector<float> sorted(moved.begin<float>(), moved.end<float>());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LE(cv::mean(moved)[0], 0.25);
  EXPECT_LE(sorted[sorted.size() * 999 / 1000], 2.0);
}

}  // namespace
