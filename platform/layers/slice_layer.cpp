// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/slice_layer.h"

#include <algorithm>
#include <cstring>


namespace platform {

namespace {

// A range as OpenCV reads it against an axis of n values: negative ends
// count from the end, and both are clamped to the axis.
cv::Range onAxis(cv::Range range, int n) {
  // Start is clamped to the last index and end to n; for n = 10, a range of (-3, 100) becomes (7,
  // 10).
  range.start = std::clamp(range.start, -n, n - 1);
  if (range.start < 0) range.start += n;
  range.end = std::clamp(range.end, -n, n);
  if (range.end < 0) range.end += n;
  return range;
}

// An absent steps parameter counts as all positive; a single negative step anywhere keeps the
// layer on OpenCV's path.
bool hasNegativeStep(const cv::dnn::LayerParams& params) {
  if (!params.has("steps")) return false;
  const cv::dnn::DictValue& steps = params.get("steps");
  for (int i = 0; i < steps.size(); ++i) {
    if (steps.get<int>(i) < 0) return true;
  }
  return false;
}

// Copies the output's values along axis `axis` and those after it.
void copyCut(const float* input, const cv::Mat& in, float* output, const cv::Mat& out, const std::vector<int>& starts,
             const std::vector<int>& steps, int axis) {
  // One call per output index of each axis above the last, with strides from each Mat's own step
  // array; at the last axis a step of 1 is one memcpy, otherwise a strided read, so step 2 with 5
  // outputs reads from[0], from[2], ..., from[8].
  const int last = out.dims - 1;
  const long inStep = static_cast<long>(in.step[axis] / sizeof(float));
  const long outStep = static_cast<long>(out.step[axis] / sizeof(float));
  const float* from = input + starts[axis] * inStep;
  if (axis == last) {
    const int step = steps[axis];
    if (step == 1) {
      std::memcpy(output, from, sizeof(float) * static_cast<std::size_t>(out.size[axis]));
    } else {
      for (int i = 0; i < out.size[axis]; ++i) output[i] = from[static_cast<long>(i) * step];
    }
    return;
  }
  for (int i = 0; i < out.size[axis]; ++i) {
    // Output index i along this axis reads the input at start plus i times the step, in input
    // strides.
    copyCut(from + static_cast<long>(i) * steps[axis] * inStep, in, output + i * outStep, out, starts, steps,
            axis + 1);
  }
}

}  // namespace

cv::Ptr<cv::dnn::Layer> SliceLayer::create(cv::dnn::LayerParams& params) { return cv::makePtr<SliceLayer>(params); }

// A negative axis is treated like a negative step, so finalize never builds a cut for it.
SliceLayer::SliceLayer(const cv::dnn::LayerParams& params)
    : cv::dnn::Layer(params),
      opencv_(cv::dnn::SliceLayer::create(params)),
      plainSteps_(!hasNegativeStep(params) && params.get<int>("axis", 1) >= 0) {}

bool SliceLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                                 std::vector<cv::dnn::MatShape>& outputs,
                                 std::vector<cv::dnn::MatShape>& internals) const {
  return opencv_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
}

void SliceLayer::finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) {
  // OpenCV's layer is finalized first because its sliceRanges and sliceSteps, read below, are
  // filled there; cut_ is cleared so that any failed check leaves OpenCV's path in force.
  opencv_->finalize(inputs, outputs);
  cut_ = {};
  std::vector<cv::Mat> in, out;
  inputs.getMatVector(in);
  outputs.getMatVector(out);
  if (!plainSteps_ || in.size() != 1 || out.size() != 1 || opencv_->sliceRanges.size() != 1 ||
      in[0].type() != CV_32F || out[0].type() != CV_32F || in[0].dims != out[0].dims) {
    return;
  }
  const int dims = in[0].dims;
  const std::vector<cv::Range>& ranges = opencv_->sliceRanges[0];
  // More ranges than axes cannot be matched to the output; axes past the given ranges take the
  // whole axis and a step of 1.
  if (static_cast<int>(ranges.size()) > dims) return;
  Cut cut;
  for (int axis = 0; axis < dims; ++axis) {
    const int n = in[0].size[axis];
    const cv::Range range = onAxis(axis < static_cast<int>(ranges.size()) ? ranges[axis] : cv::Range::all(), n);
    int step = 1;
    if (!opencv_->sliceSteps.empty() && axis < static_cast<int>(opencv_->sliceSteps[0].size())) {
      step = opencv_->sliceSteps[0][axis];
    }
    // Only where this reading gives the output OpenCV shaped; anything it
    // reads otherwise stays with its own layer.
    if (step < 1 || range.start < 0 || range.end > n || range.end <= range.start ||
        (range.end - range.start + step - 1) / step != out[0].size[axis]) {
      return;
    }
    // An axis is kept only after it passes: for n = 9, range (1, 9) and step 2, the output must
    // hold (8 + 1) / 2 = 4 values, which are inputs 1, 3, 5 and 7.
    cut.starts.push_back(range.start);
    cut.steps.push_back(step);
  }
  // cut_ is set only once every axis has passed, so starts is either empty or has one entry per
  // axis.
  cut_ = std::move(cut);
}

void SliceLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                         cv::OutputArrayOfArrays internals) {
  // The count, types and rank are checked again because the Mats passed here need not match those
  // seen in finalize; a mismatch goes to OpenCV's layer.
  if (!cut_.starts.empty() && inputs.isMatVector() && outputs.isMatVector()) {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    if (in.size() == 1 && out.size() == 1 && in[0].type() == CV_32F && out[0].type() == CV_32F &&
        in[0].dims == static_cast<int>(cut_.starts.size()) && out[0].dims == in[0].dims) {
      copyCut(in[0].ptr<float>(), in[0], out[0].ptr<float>(), out[0], cut_.starts, cut_.steps, 0);
      return;
    }
  }
  opencv_->forward(inputs, outputs, internals);
}

}  // namespace platform
