// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/split_normalization_layer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/core/widest_vectors.h"
#include "platform/imaging/parallel_pieces.h"

namespace platform {

namespace {

// Reads a numeric list parameter as floats; a missing key gives an empty list.
std::vector<float> floatsOf(const cv::dnn::LayerParams& params, const char* key) {
  std::vector<float> values;
  if (!params.has(key)) return values;
  const cv::dnn::DictValue& value = params.get(key);
  for (int i = 0; i < value.size(); ++i) values.push_back(static_cast<float>(value.get<double>(i)));
  return values;
}

// Sums of an instance norm's plane, which holds up to a few hundred thousand
// values: in float over short blocks, in independent lanes the compiler
// keeps in vector registers (a single running sum would be one addition
// per value, each waiting for the last), and the blocks' sums in double,
// which keeps the mean's last digits.
constexpr long kLanes = 16;
constexpr long kBlock = 64 * kLanes;

// Worked example: 2500 values make two full blocks of 1024, each summed in 16 float lanes of 64
// values and then added into the double, and the last 452 values are added one by one in double.
LOOM_WIDEST_VECTORS double sumOf(const float* values, long count) {
  double sum = 0;
  long i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    float lanes[kLanes] = {};
    for (long j = 0; j < kBlock; j += kLanes) {
      for (long k = 0; k < kLanes; ++k) lanes[k] += values[i + j + k];
    }
    for (float lane : lanes) sum += lane;
  }
  for (; i < count; ++i) sum += values[i];
  return sum;
}

// Same blocking as sumOf, over the squared distance from the mean already rounded to float, so
// both passes use the same subtracted value.
LOOM_WIDEST_VECTORS double squaredDeviationOf(const float* values, long count, float mean) {
  double sum = 0;
  long i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    float lanes[kLanes] = {};
    for (long j = 0; j < kBlock; j += kLanes) {
      for (long k = 0; k < kLanes; ++k) {
        const float d = values[i + j + k] - mean;
        lanes[k] += d * d;
      }
    }
    for (float lane : lanes) sum += lane;
  }
  for (; i < count; ++i) {
    const float d = values[i] - mean;
    // The square is taken in float and only then widened, as in the lanes.
    sum += static_cast<double>(d * d);
  }
  return sum;
}

// relu is tested once, outside the loops, so neither loop body has a branch.
LOOM_WIDEST_VECTORS void scaleShift(const float* in, float* out, long count, float scale, float shift, bool relu) {
  if (relu) {
    for (long i = 0; i < count; ++i) out[i] = std::max(in[i] * scale + shift, 0.f);
  } else {
    for (long i = 0; i < count; ++i) out[i] = in[i] * scale + shift;
  }
}

}  // namespace

void normalizeBatchPlane(const float* in, float* out, long count, float scale, float shift, bool relu) {
  scaleShift(in, out, count, scale, shift, relu);
}

void normalizeInstancePlane(const float* in, float* out, long count, float epsilon, float scale, float shift,
                            bool relu) {
  // An empty plane is left untouched; without this the mean would divide by zero.
  if (count <= 0) return;
  const double n = static_cast<double>(count);
  const float mean = static_cast<float>(sumOf(in, count) / n);
  const double variance = squaredDeviationOf(in, count, mean) / n;
  // The instance norm folds into one scale and shift: (x - mean) * scale / sqrt(variance +
  // epsilon) + shift = x * factor + (shift - mean * factor); with scale 2, variance 4 and epsilon
  // 0 the factor is 1, and a mean of 3 turns the shift into shift - 3.
  const float factor = static_cast<float>(scale / std::sqrt(variance + epsilon));
  scaleShift(in, out, count, factor, shift - mean * factor, relu);
}

cv::Ptr<cv::dnn::Layer> SplitNormalizationLayer::create(cv::dnn::LayerParams& params) {
  return cv::makePtr<SplitNormalizationLayer>(params);
}

SplitNormalizationLayer::SplitNormalizationLayer(const cv::dnn::LayerParams& params)
    : cv::dnn::Layer(params),
      batchScale_(floatsOf(params, "batch_scale")),
      batchShift_(floatsOf(params, "batch_shift")),
      instanceScale_(floatsOf(params, "instance_scale")),
      instanceShift_(floatsOf(params, "instance_shift")),
      instanceEpsilon_(params.get<float>("instance_epsilon", 1e-5f)),
      relu_(params.get<int>("relu", 0) != 0) {
  // There may be no batch channels, but there must be at least one instance channel, and each
  // scale list needs a shift list of the same length.
  if (batchShift_.size() != batchScale_.size() || instanceShift_.size() != instanceScale_.size() ||
      instanceScale_.empty()) {
    throw std::invalid_argument("a split normalisation needs a scale and a shift per channel");
  }
}

bool SplitNormalizationLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                              std::vector<cv::dnn::MatShape>& outputs,
                                              std::vector<cv::dnn::MatShape>&) const {
  // Axis 1 holds the batch channels followed by the instance channels, in that order.
  const std::size_t channels = batchScale_.size() + instanceScale_.size();
  if (inputs.size() != 1 || inputs[0].size() != 4 || static_cast<std::size_t>(inputs[0][1]) != channels) {
    CV_Error(cv::Error::StsBadSize, "A split normalisation takes one NCHW tensor of its channel count.");
  }
  outputs.assign(1, inputs[0]);
  // In place where OpenCV can: each value is read before it is written, and
  // writing over the input spares the memory traffic of a second tensor.
  return true;
}

void SplitNormalizationLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                                      cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> in, out;
  inputs.getMatVector(in);
  outputs.getMatVector(out);
  CV_Assert(in.size() == 1 && out.size() == 1 && in[0].type() == CV_32F && out[0].type() == CV_32F &&
            in[0].isContinuous() && out[0].isContinuous() && in[0].total() == out[0].total());
  // Work is split into whole planes; plane p of the flattened N x C planes is channel p %
  // channels, so with 3 channels plane 7 is channel 1 of the third image.
  const int channels = in[0].size[1];
  const int planes = in[0].size[0] * channels;
  const long plane = static_cast<long>(in[0].size[2]) * in[0].size[3];
  const int batchChannels = static_cast<int>(batchScale_.size());
  const float* source = in[0].ptr<float>();
  float* target = out[0].ptr<float>();
  parallelForPieces(planes, [&](const cv::Range& range) {
    for (int p = range.start; p < range.end; ++p) {
      const int c = p % channels;
      // p * plane is computed in long because plane is long, so offsets into large tensors do not
      // wrap as int.
      const float* from = source + p * plane;
      float* to = target + p * plane;
      if (c < batchChannels) {
        // Channels below batchChannels index the batch lists directly; the rest index the instance
        // lists counting from zero.
        normalizeBatchPlane(from, to, plane, batchScale_[c], batchShift_[c], relu_);
      } else {
        const int i = c - batchChannels;
        normalizeInstancePlane(from, to, plane, instanceEpsilon_, instanceScale_[i], instanceShift_[i], relu_);
      }
    }
  });
}

}  // namespace platform
