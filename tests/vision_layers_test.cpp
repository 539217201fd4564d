// SPDX-License-Identifier: Apache-2.0
// Our depthwise, 1x1 and first convolutions must compute what OpenCV's own
// Convolution layer computes (to float rounding) for every geometry the
// shipped vision networks use and the edge cases around them, our sigmoid
// what the formula gives, and the networks read with them must give
// OpenCV's outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include "platform/layers/layer_override.h"
#include "platform/layers/depthwise_convolution.h"
#include "platform/layers/image_input_convolution.h"
#include "platform/layers/convolution_precision.h"
#include "platform/layers/pointwise_bf16.h"
#include "platform/layers/pointwise_convolution.h"
#include "platform/layers/separable_convolution_layer.h"
#include "platform/layers/sigmoid.h"
#include "platform/layers/slice_layer.h"
#include "platform/files/shipped_files.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/vision/shipped_models.h"
#include "platform/vision/vision_net.h"
#include "tests/support/convolution_reference.h"

namespace {

using loomtest::convolutionParams;
using loomtest::randomTensor;
using Kind = platform::ConvolutionActivation::Kind;

constexpr double kTolerance = 1e-4;

struct Geometry {
  int kernel = 3, stride = 1, dilation = 1;
  int padTop = 1, padLeft = 1, padBottom = 1, padRight = 1;
  bool same = false;  // OpenCV's "SAME" (see ReferenceConvolution)
};

// The padding "SAME" gives along one axis.
void samePadding(int input, int kernel, int stride, int& begin, int& end) {
  const int output = (input + stride - 1) / stride;
  const int total = std::max(0, (output - 1) * stride + kernel - input);
  begin = total / 2;
  end = total - begin;
}

int outputSize(int input, const Geometry& g, int padBegin, int padEnd) {
  return (input + padBegin + padEnd - (g.kernel - 1) * g.dilation - 1) / g.stride + 1;
}

// The geometry with "SAME" worked out for this input, and its output size.
struct Placed {
  Geometry geometry;
  int outputHeight, outputWidth;
};

Placed place(Geometry g, int height, int width) {
  if (g.same) {
    samePadding(height, g.kernel, g.stride, g.padTop, g.padBottom);
    samePadding(width, g.kernel, g.stride, g.padLeft, g.padRight);
  }
  return {g, outputSize(height, g, g.padTop, g.padBottom), outputSize(width, g, g.padLeft, g.padRight)};
}

// The same geometry as our loops take it.
platform::DepthwiseGeometry loopGeometry(const Geometry& g) {
  platform::DepthwiseGeometry geometry;
  geometry.kernelHeight = geometry.kernelWidth = g.kernel;
  geometry.strideHeight = geometry.strideWidth = g.stride;
  geometry.dilationHeight = geometry.dilationWidth = g.dilation;
  geometry.padTop = g.padTop;
  geometry.padLeft = g.padLeft;
  return geometry;
}

// What OpenCV's own layer computes for this geometry.
cv::Mat openCvConvolution(const Geometry& g, int groups, const platform::ConvolutionActivation& activation,
                          const cv::Mat& weights, const cv::Mat& bias, const cv::Mat& input) {
  loomtest::ReferenceConvolution r;
  r.kernelHeight = r.kernelWidth = g.kernel;
  r.strideHeight = r.strideWidth = g.stride;
  r.dilation = g.dilation;
  r.padTop = g.padTop;
  r.padLeft = g.padLeft;
  r.padBottom = g.padBottom;
  r.padRight = g.padRight;
  r.same = g.same;
  r.groups = groups;
  r.activation = activation;
  return loomtest::openCvConvolution(r, weights, bias, input);
}

// The definition, written out: zero outside the input.
cv::Mat naiveDepthwise(const Geometry& g, const platform::ConvolutionActivation& activation, const cv::Mat& weights,
                       const cv::Mat& bias, const cv::Mat& input, int outH, int outW) {
  const int batch = input.size[0], channels = input.size[1], height = input.size[2], width = input.size[3];
  cv::Mat out(std::vector<int>{batch, channels, outH, outW}, CV_32F);
  for (int n = 0; n < batch; ++n) {
    for (int c = 0; c < channels; ++c) {
      for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
          double sum = bias.ptr<float>()[c];
          for (int ky = 0; ky < g.kernel; ++ky) {
            for (int kx = 0; kx < g.kernel; ++kx) {
              const int iy = y * g.stride - g.padTop + ky * g.dilation, ix = x * g.stride - g.padLeft + kx * g.dilation;
              if (iy < 0 || iy >= height || ix < 0 || ix >= width) continue;
              sum += weights.ptr<float>()[(c * g.kernel + ky) * g.kernel + kx] *
                     input.ptr<float>()[((n * channels + c) * height + iy) * width + ix];
            }
          }
          if (activation.kind == Kind::Relu && sum < 0) sum *= activation.alpha;
          if (activation.kind == Kind::Clip) sum = std::clamp(sum, double{activation.alpha}, double{activation.beta});
          out.ptr<float>()[((n * channels + c) * outH + y) * outW + x] = static_cast<float>(sum);
        }
      }
    }
  }
  return out;
}

TEST(DepthwiseConvolution, MatchesOpenCvAndTheDefinition) {
  struct Case {
    const char* name;
    Geometry geometry;
    platform::ConvolutionActivation activation;
    int channels, height, width, batch;
  };
  const Case cases[] = {
      {"3x3 with ReLU6", {}, {Kind::Clip, 0.f, 6.f}, 16, 24, 41, 1},
      {"3x3 stride 2, SAME: padding after only", {3, 2, 1, 0, 0, 0, 0, true}, {Kind::Relu, 0.f, 0.f}, 8, 38, 64, 1},
      {"3x3 stride 2, SAME: odd height", {3, 2, 1, 0, 0, 0, 0, true}, {}, 3, 37, 20, 1},
      {"3x3 stride 2, odd sizes, padding both sides", {3, 2, 1, 1, 1, 1, 1}, {}, 5, 29, 31, 2},
      {"5x5 with leaky ReLU", {5, 1, 1, 2, 2, 2, 2}, {Kind::Relu, 0.1f, 0.f}, 6, 23, 17, 1},
      {"5x5 stride 2", {5, 2, 1, 2, 2, 2, 2}, {}, 4, 20, 33, 1},
      {"5x5 stride 2, SAME: more padding after", {5, 2, 1, 0, 0, 0, 0, true}, {Kind::Clip, 0.f, 6.f}, 3, 26, 66, 1},
      {"5x5, rows of whole blocks and one more", {5, 1, 1, 2, 2, 2, 2}, {}, 2, 5, 33, 1},
      {"5x5 stride 2, narrower than its padding", {5, 2, 1, 2, 2, 2, 2}, {Kind::Relu, 0.f, 0.f}, 2, 6, 1, 1},
      {"3x3, a row of exactly one block", {}, {Kind::Relu, 0.2f, 0.f}, 2, 4, 16, 1},
      {"3x3 dilated", {3, 1, 2, 2, 2, 2, 2}, {}, 3, 19, 21, 1},
      {"3x3, no padding", {3, 1, 1, 0, 0, 0, 0}, {Kind::Relu, 0.f, 0.f}, 3, 9, 14, 1},
      {"3x3, two pixels of padding", {3, 1, 1, 2, 2, 2, 2}, {}, 3, 8, 11, 1},
      {"3x3 stride 2, three columns", {3, 2, 1, 1, 1, 1, 1}, {}, 2, 7, 3, 1},
      {"4x4, no padding", {4, 1, 1, 0, 0, 0, 0}, {}, 3, 10, 12, 1},
      {"3x3 stride 3", {3, 3, 1, 1, 1, 1, 1}, {}, 2, 16, 16, 1},
      {"one pixel, all padding", {}, {Kind::Clip, 0.f, 6.f}, 4, 1, 1, 1},
      {"one row", {}, {}, 4, 1, 50, 1},
  };
  cv::setRNGSeed(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placed placed = place(c.geometry, c.height, c.width);
    const Geometry& g = placed.geometry;
    const int outH = placed.outputHeight, outW = placed.outputWidth;
    cv::Mat weights = randomTensor({c.channels, 1, g.kernel, g.kernel}, 0.5);
    cv::Mat bias = randomTensor({c.channels, 1}, 0.5);
    cv::Mat input = randomTensor({c.batch, c.channels, c.height, c.width}, 2.0);
    const platform::DepthwiseGeometry geometry = loopGeometry(g);
    cv::Mat actual(std::vector<int>{c.batch, c.channels, outH, outW}, CV_32F, cv::Scalar(-1000));
    const long inPlane = static_cast<long>(c.height) * c.width, outPlane = static_cast<long>(outH) * outW;
    for (int plane = 0; plane < c.batch * c.channels; ++plane) {
      const int channel = plane % c.channels;
      platform::depthwiseConvolvePlane(geometry, weights.ptr<float>() + channel * g.kernel * g.kernel,
                                       bias.ptr<float>()[channel], c.activation, input.ptr<float>() + plane * inPlane,
                                       c.height, c.width, actual.ptr<float>() + plane * outPlane, outH, outW);
    }
    cv::Mat defined = naiveDepthwise(g, c.activation, weights, bias, input, outH, outW);
    EXPECT_LT(cv::norm(defined.reshape(1, 1), actual.reshape(1, 1), cv::NORM_INF), kTolerance);
    // OpenCV 4.6 gets a one-row input wrong (values from outside the row);
    // everywhere else it is the reference the networks were checked with.
    if (c.height > 1) {
      cv::Mat expected = openCvConvolution(g, c.channels, c.activation, weights, bias, input);
      ASSERT_EQ(expected.total(), actual.total());
      EXPECT_LT(cv::norm(expected.reshape(1, 1), actual.reshape(1, 1), cv::NORM_INF), kTolerance);
    }
  }
}

// The network's first convolution: every output channel over the picture's
// few channels, computed in bands of rows.
TEST(ImageInputConvolution, MatchesOpenCv) {
  struct Case {
    const char* name;
    Geometry geometry;
    platform::ConvolutionActivation activation;
    int inputChannels, outputChannels, height, width;
  };
  const Case cases[] = {
      {"3x3 stride 2, SAME, as BodyPix", {3, 2, 1, 0, 0, 0, 0, true}, {Kind::Clip, 0.f, 6.f}, 3, 16, 41, 97},
      {"3x3 stride 2, padding both sides", {3, 2, 1, 1, 1, 1, 1}, {Kind::Relu, 0.f, 0.f}, 3, 16, 20, 64},
      {"3x3 stride 1, channels not a multiple of four", {}, {}, 3, 5, 13, 70},
      {"5x5 stride 2, one input channel", {5, 2, 1, 2, 2, 2, 2}, {}, 1, 8, 17, 45},
      {"3x3 stride 3, four channels", {3, 3, 1, 1, 1, 1, 1}, {Kind::Relu, 0.1f, 0.f}, 4, 3, 16, 100},
      {"3x3 dilated, no padding", {3, 1, 2, 0, 0, 0, 0}, {}, 2, 4, 12, 40},
      {"narrower than a block of columns", {3, 2, 1, 1, 1, 1, 1}, {}, 3, 16, 9, 7},
      {"one output channel, one row", {3, 1, 1, 1, 1, 1, 1}, {}, 3, 1, 1, 33},
      {"eight channels to one, as a segmentation head", {3, 1, 1, 1, 1, 1, 1}, {}, 8, 1, 19, 37},
  };
  cv::setRNGSeed(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placed placed = place(c.geometry, c.height, c.width);
    const Geometry& g = placed.geometry;
    const int outH = placed.outputHeight, outW = placed.outputWidth;
    cv::Mat weights = randomTensor({c.outputChannels, c.inputChannels, g.kernel, g.kernel}, 0.5);
    cv::Mat bias = randomTensor({c.outputChannels, 1}, 0.5);
    cv::Mat input = randomTensor({1, c.inputChannels, c.height, c.width}, 2.0);
    const platform::DepthwiseGeometry geometry = loopGeometry(g);
    cv::Mat actual(std::vector<int>{1, c.outputChannels, outH, outW}, CV_32F, cv::Scalar(-1000));
    // Two bands of rows, as two pieces of the layer would compute them.
    const int split = outH / 2;
    for (auto [first, end] : {std::pair{0, split}, std::pair{split, outH}}) {
      platform::imageInputConvolveRows(geometry, {c.inputChannels, c.outputChannels}, weights.ptr<float>(),
                                       bias.ptr<float>(), c.activation, input.ptr<float>(), c.height, c.width,
                                       actual.ptr<float>(), outH, outW, first, end);
    }
    cv::Mat expected = openCvConvolution(g, 1, c.activation, weights, bias, input);
    ASSERT_EQ(expected.total(), actual.total());
    EXPECT_LT(cv::norm(expected.reshape(1, 1), actual.reshape(1, 1), cv::NORM_INF), kTolerance);
  }
}

TEST(PointwiseConvolution, MatchesOpenCv) {
  struct Case {
    const char* name;
    platform::ConvolutionActivation activation;
    int in, out, height, width, batch;
  };
  const Case cases[] = {
      {"wide channels, ReLU6, several bands", {Kind::Clip, 0.f, 6.f}, 64, 96, 24, 41, 1},
      {"two images, leaky ReLU", {Kind::Relu, 0.2f, 0.f}, 16, 8, 13, 27, 2},
      {"fewer pixels than a band", {}, 7, 5, 3, 4, 1},
      {"one output channel", {}, 32, 1, 20, 20, 1},
  };
  cv::setRNGSeed(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat weights = randomTensor({c.out, c.in, 1, 1}, 1.0 / std::sqrt(c.in));
    cv::Mat bias = randomTensor({c.out, 1}, 0.5);
    cv::Mat input = randomTensor({c.batch, c.in, c.height, c.width}, 2.0);
    Geometry g;
    g.kernel = 1;
    g.padTop = g.padLeft = g.padBottom = g.padRight = 0;
    cv::Mat expected = openCvConvolution(g, 1, c.activation, weights, bias, input);
    cv::Mat actual(std::vector<int>{c.batch, c.out, c.height, c.width}, CV_32F, cv::Scalar(-1000));
    ASSERT_TRUE(platform::pointwiseConvolve(weights.ptr<float>(), bias.ptr<float>(), c.activation, c.in, c.out,
                                            input.ptr<float>(), actual.ptr<float>(), c.batch,
                                            static_cast<long>(c.height) * c.width));
    EXPECT_LT(cv::norm(expected.reshape(1, 1), actual.reshape(1, 1), cv::NORM_INF), kTolerance);
  }
}

// The bfloat16 product (CPUs with native bfloat16) against the float definition:
// each product of two values rounded to bfloat16 is off by at most 2^-8 of
// its size, so an output is off by at most 2^-8 of the sum of its terms'
// sizes (the bias, kept to 16 bits, by far less). With the weights'
// remainder kept only the input's rounding is left, 2^-9; and with an
// input that bfloat16 holds exactly, only the remainder's own, so an output
// must be within 2^-15 of that sum: this is what shows that the remainder
// is in the product.
TEST(Bf16PointwiseConvolution, WithinBfloat16RoundingOfTheFloatProduct) {
  if (platform::bf16Hardware() == platform::Bf16Hardware::None) GTEST_SKIP() << "this CPU has no native bfloat16";
  struct Case {
    const char* name;
    platform::ConvolutionActivation activation;
    int in, out;
    std::vector<long> pixelCounts;  // one call each, in turn
    int batch;
    int threads;  // several: the pixels go in bands, the last one narrower
    bool weightRemainder = false;
    bool inputExactInBf16 = false;
  };
  const Case cases[] = {
      {"BodyPix's deep layer, ReLU6", {Kind::Clip, 0.f, 6.f}, 256, 256, {984}, 1, 1},
      {"plan changes with the pixel count", {}, 128, 64, {3807, 984, 3807}, 1, 1},
      {"two images, leaky ReLU", {Kind::Relu, 0.1f, 0.f}, 130, 17, {45}, 2, 1},
      {"one output channel, one pixel", {}, 160, 1, {1}, 1, 1},
      {"bands on two threads, two images", {Kind::Relu, 0.f, 0.f}, 24, 40, {9001, 1000}, 2, 2},
      {"weights' remainder kept, bands on two threads", {Kind::Relu, 0.f, 0.f}, 256, 64, {984}, 1, 2, true},
      {"weights' remainder kept, input exact in bfloat16", {}, 512, 64, {984}, 1, 2, true, true},
  };
  cv::setRNGSeed(19);
  struct RestoreThreads {
    int count = cv::getNumThreads();
    ~RestoreThreads() { cv::setNumThreads(count); }
  } restoreThreads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::setNumThreads(c.threads);
    cv::Mat weights = randomTensor({c.out, c.in, 1, 1}, 1.0 / std::sqrt(c.in));
    cv::Mat bias = randomTensor({c.out, 1}, 0.5);
    platform::Bf16PointwiseConvolution convolution(weights.ptr<float>(), bias.ptr<float>(), c.activation, c.in,
                                                   c.out, c.weightRemainder);
    for (long pixels : c.pixelCounts) {
      SCOPED_TRACE(pixels);
      cv::Mat input = randomTensor({c.batch, c.in, 1, static_cast<int>(pixels)}, 2.0);
      if (c.inputExactInBf16) {
        auto* bits = reinterpret_cast<uint32_t*>(input.ptr<float>());
        for (std::size_t i = 0; i < input.total(); ++i) bits[i] &= 0xFFFF0000u;
      }
      const double relativeError = !c.weightRemainder ? 1.0 / 256 : c.inputExactInBf16 ? 1.0 / 32768 : 1.0 / 512;
      cv::Mat actual(std::vector<int>{c.batch, c.out, 1, static_cast<int>(pixels)}, CV_32F, cv::Scalar(-1000));
      ASSERT_TRUE(convolution.run(input.ptr<float>(), actual.ptr<float>(), c.batch, pixels));
      for (int n = 0; n < c.batch; ++n) {
        for (int o = 0; o < c.out; ++o) {
          for (long p = 0; p < pixels; ++p) {
            double sum = bias.ptr<float>()[o], size = 0;
            for (int i = 0; i < c.in; ++i) {
              const double term = static_cast<double>(weights.ptr<float>()[o * c.in + i]) *
                                  input.ptr<float>()[(static_cast<long>(n) * c.in + i) * pixels + p];
              sum += term;
              size += std::abs(term);
            }
            if (c.activation.kind == Kind::Relu && sum < 0) sum *= c.activation.alpha;
            if (c.activation.kind == Kind::Clip) sum = std::clamp(sum, 0.0, 6.0);
            const float got = actual.ptr<float>()[(static_cast<long>(n) * c.out + o) * pixels + p];
            ASSERT_NEAR(got, sum, size * relativeError + 1e-5) << "image " << n << ", channel " << o << ", pixel " << p;
          }
        }
      }
    }
  }
}

TEST(Sigmoid, MatchesTheFormulaEverywhere) {
  std::vector<float> x;
  for (float v = -120.f; v <= 120.f; v += 0.01f) x.push_back(v);
  for (float v : {0.f, -0.f, 1e-30f, -1e-30f, 86.9f, 87.1f, -87.1f, 1e30f, -1e30f}) x.push_back(v);
  std::vector<float> y(x.size());
  platform::sigmoid(x.data(), y.data(), static_cast<long>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    const double expected = 1.0 / (1.0 + std::exp(-static_cast<double>(x[i])));
    // Within a few float roundings, and never a denormal below 1e-38.
    ASSERT_NEAR(y[i], expected, 3e-7 * expected + 2e-38) << "x = " << x[i];
    ASSERT_TRUE(y[i] == 0.f || std::fpclassify(y[i]) == FP_NORMAL) << "x = " << x[i];
  }
  std::vector<float> inPlace = x;  // the layer may be given one buffer for both
  platform::sigmoid(inPlace.data(), inPlace.data(), static_cast<long>(inPlace.size()));
  EXPECT_EQ(inPlace, y);
}

// Our Slice layer cuts what OpenCV's cuts, copying itself where the steps
// are positive and there is one output, OpenCV's layer elsewhere.
TEST(SliceLayer, CutsWhatOpenCvCuts) {
  auto dict = [](std::vector<int> values) { return cv::dnn::DictValue::arrayInt(values.data(), values.size()); };
  struct Case {
    const char* name;
    std::vector<int> begin, end, steps;
    int axis;
    bool copiesItself;
  };
  const int kAll = INT_MAX;
  const Case cases[] = {
      {"every other row and column, as the detector's first step", {0, 0, 0, 0}, {kAll, kAll, kAll, kAll},
       {1, 1, 2, 2}, 0, true},
      {"odd rows, even columns", {0, 0, 1, 0}, {kAll, kAll, kAll, kAll}, {1, 1, 2, 2}, 0, true},
      {"rows only, step three", {0, 0, 1}, {kAll, kAll, 11}, {1, 1, 3}, 0, true},
      {"channels, no steps", {0, 1}, {kAll, 3}, {}, 0, true},
      {"an end counted from the end", {0, 0, 0, 2}, {kAll, kAll, -1, -2}, {1, 1, 1, 1}, 0, true},
      {"an axis from the end: OpenCV's", {0}, {2}, {}, -1, false},
  };
  cv::setRNGSeed(17);
  const cv::Mat input = randomTensor({2, 4, 13, 10}, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::dnn::LayerParams params;
    params.type = "Slice";
    params.set("begin", dict(c.begin));
    params.set("end", dict(c.end));
    if (!c.steps.empty()) params.set("steps", dict(c.steps));
    params.set("axis", c.axis);
    auto run = [&](cv::Ptr<cv::dnn::Layer> layer) {
      std::vector<cv::dnn::MatShape> outShapes, internals;
      layer->getMemoryShapes({cv::dnn::shape(input)}, 1, outShapes, internals);
      std::vector<cv::Mat> in{input}, out{cv::Mat(outShapes.at(0), CV_32F, cv::Scalar(-7))};
      layer->finalize(cv::InputArrayOfArrays(in), cv::OutputArrayOfArrays(out));
      std::vector<cv::Mat> noInternals;
      layer->forward(cv::InputArrayOfArrays(in), cv::OutputArrayOfArrays(out), cv::OutputArrayOfArrays(noInternals));
      return out[0];
    };
    const cv::Ptr<platform::SliceLayer> ours = platform::SliceLayer::create(params).dynamicCast<platform::SliceLayer>();
    const cv::Mat expected = run(cv::dnn::SliceLayer::create(params));
    const cv::Mat actual = run(ours);
    EXPECT_EQ(ours->copiesItself(), c.copiesItself);
    ASSERT_EQ(cv::dnn::shape(actual), cv::dnn::shape(expected));
    EXPECT_EQ(cv::norm(actual.reshape(1, 1), expected.reshape(1, 1), cv::NORM_INF), 0.0);
  }
}

TEST(SeparableConvolutionLayer, TakesTheTwoHalvesAndTheImageInput) {
  auto ours = [](cv::dnn::LayerParams p) {
    return !platform::SeparableConvolutionLayer::create(p).dynamicCast<platform::SeparableConvolutionLayer>().empty();
  };
  EXPECT_TRUE(ours(convolutionParams(32, 32, 32, 3)));   // depthwise
  EXPECT_TRUE(ours(convolutionParams(32, 32, 32, 5)));   // depthwise, larger kernel
  EXPECT_TRUE(ours(convolutionParams(32, 64, 1, 1)));    // 1x1
  EXPECT_TRUE(ours(convolutionParams(3, 16, 1, 3)));     // over the picture's channels
  EXPECT_TRUE(ours(convolutionParams(4, 8, 1, 5)));      // four channels at most
  EXPECT_FALSE(ours(convolutionParams(5, 16, 1, 3)));    // more channels: OpenCV's
  EXPECT_TRUE(ours(convolutionParams(8, 1, 1, 3)));      // ...but for a single output over eight
  EXPECT_FALSE(ours(convolutionParams(9, 1, 1, 3)));     // not over more
  EXPECT_FALSE(ours(convolutionParams(16, 16, 1, 3)));   // an ordinary 3x3
  EXPECT_FALSE(ours(convolutionParams(32, 32, 4, 3)));   // grouped, not depthwise
  EXPECT_FALSE(ours(convolutionParams(32, 64, 32, 3)));  // two filters per channel
  EXPECT_FALSE(ours(convolutionParams(32, 64, 2, 1)));   // grouped 1x1
}

// Every shipped vision network, read with our layers and with OpenCV's only,
// on the same picture: the same outputs, and our layers really in use.
TEST(SeparableConvolutionLayer, ShippedNetworksGiveOpenCvsOutputs) {
  platform::silenceOpenCvLogging();
  struct Network {
    const char* file;
    std::vector<int> shape;
    double inputScale;
    // The largest change bfloat16 may make (below).
    double bf16Tolerance = 5e-2;
  };
  const Network networks[] = {
      {platform::kBodyPixModel, {1, 3, 369, 641}, 1.0},
      {platform::kFaceDetectorModel, {1, 3, 192, 320}, 255.0},
      {platform::kPersonDetectorModel, {1, 3, 192, 320}, 255.0},
      {platform::kSelfieLandscapeModel, {1, 144, 256, 3}, 1.0},
      {platform::kSelfieSquareModel, {1, 256, 256, 3}, 1.0},
      // Seventy layers deep and ending in a sigmoid: on noise its logits sit
      // near 0, where a probability moves by a quarter of its logit's
      // change. On person crops of footage bfloat16 moves its masks by
      // 0.0002 IoU at most.
      {platform::kBodyCropModel, {1, 3, 256, 256}, 1.0, 0.3},
  };
  cv::setRNGSeed(13);
  const platform::NetFailure failure{"test", 1, "Load failed"};
  // In float: float rounding. In bfloat16 (where the CPU runs it, on the
  // deep 1x1 convolutions), each layer rounds its inputs to 2^-9 and a few
  // dozen such layers add up: on these random pictures the outputs move by
  // up to 3.2 % of the largest (YOLOX's box sizes); what that does to masks
  // and decisions is measured on footage, not here.
  struct Run {
    platform::ConvolutionPrecision precision;
    double tolerance;
  };
  std::vector<Run> runs{{platform::ConvolutionPrecision::Float, 1e-3}};
  if (platform::fastestPrecision() == platform::ConvolutionPrecision::Bf16) {
    runs.push_back({platform::ConvolutionPrecision::Bf16, 5e-2});
  }
  for (const Network& network : networks) {
    SCOPED_TRACE(network.file);
    runs.back().tolerance =
        runs.back().precision == platform::ConvolutionPrecision::Bf16 ? network.bf16Tolerance : runs.back().tolerance;
    const std::string path = platform::shippedModelPath(network.file);
    cv::dnn::Net plain = platform::loadCpuNet(path, failure);
    cv::dnn::Net ours = platform::loadVisionNet(path, failure);
    int layersOfOurs = 0;
    for (const std::string& name : ours.getLayerNames()) {
      if (!ours.getLayer(ours.getLayerId(name)).dynamicCast<platform::SeparableConvolutionLayer>().empty()) {
        ++layersOfOurs;
      }
    }
    EXPECT_GT(layersOfOurs, 0);
    cv::Mat input = randomTensor(network.shape, network.inputScale);
    const std::vector<cv::String> outputs = plain.getUnconnectedOutLayersNames();
    for (const Run& run : runs) {
      SCOPED_TRACE(run.precision == platform::ConvolutionPrecision::Bf16 ? "bfloat16" : "float");
      platform::setConvolutionPrecision(ours, run.precision);
      for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses what the first set up
        std::vector<cv::Mat> expected = platform::forwardNet(plain, input, {outputs.begin(), outputs.end()}, failure);
        std::vector<cv::Mat> actual = platform::forwardNet(ours, input, {outputs.begin(), outputs.end()}, failure);
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i) {
          const double scale = std::max(1.0, cv::norm(expected[i].reshape(1, 1), cv::NORM_INF));
          EXPECT_LT(cv::norm(expected[i].reshape(1, 1), actual[i].reshape(1, 1), cv::NORM_INF) / scale,
                    run.tolerance)
              << "output " << outputs[i];
        }
      }
    }
  }
}

}  // namespace
