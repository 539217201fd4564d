// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/bilinear_resize_layer.h"

#include <algorithm>
#include <vector>

#include <opencv2/dnn/all_layers.hpp>

#include "platform/core/widest_vectors.h"
#include "platform/imaging/parallel_pieces.h"

namespace platform {

namespace {

// Output values a piece of work holds at least.
constexpr long kPieceValues = 65536;

// Doubling with half-pixel centres: output 2i sits a quarter pixel before
// input i, output 2i + 1 a quarter after; the edges repeat.
LOOM_WIDEST_VECTORS void doubleRow(const float* in, int width, float* out) {
  // Each output pair is three quarters of its own input plus a quarter of a neighbour. For
  // example, with width 3 and inputs {0, 4, 8}, the outputs are {0, 1, 3, 5, 7, 8}. The end values
  // repeat because the neighbour index is clamped, and `out` must hold 2 * width values.
  for (int i = 0; i < width; ++i) {
    const float before = in[std::max(i - 1, 0)], here = in[i], after = in[std::min(i + 1, width - 1)];
    out[2 * i] = 0.75f * here + 0.25f * before;
    out[2 * i + 1] = 0.75f * here + 0.25f * after;
  }
}

// This is the vertical step: `near` is the input row the output row belongs to, and `far` is the
// row a quarter pixel away on the other side.
LOOM_WIDEST_VECTORS void blendRows(const float* near, const float* far, int width, float* out) {
  for (int i = 0; i < width; ++i) out[i] = 0.75f * near[i] + 0.25f * far[i];
}

// The scratch row is passed in so that a piece of work resizes it once for all its planes rather
// than allocating per plane. Output rows are 2 * width apart.
void doublePlane(const float* in, int height, int width, float* out, std::vector<float>& row) {
  row.resize(static_cast<std::size_t>(width));
  const long outWidth = 2L * width;
  for (int y = 0; y < 2 * height; ++y) doubledPlaneRow(in, height, width, y, out + y * outWidth, row.data());
}

// Shrinking by `factor` (2 or 4) with half-pixel centres: each output value
// is the mean of the two middle inputs of its span, in each direction.
LOOM_WIDEST_VECTORS void shrinkRow(const float* top, const float* bottom, int outWidth, int factor, float* out) {
  // `first` is 0 for factor 2 and 1 for factor 4. For factor 4 and i = 1, x = 5, so the output
  // averages inputs 5 and 6, the middle two of the span 4 to 7.
  const int first = factor / 2 - 1;
  for (int i = 0; i < outWidth; ++i) {
    const int x = i * factor + first;
    out[i] = 0.25f * ((top[x] + top[x + 1]) + (bottom[x] + bottom[x + 1]));
  }
}

void shrinkPlane(const float* in, int width, float* out, int outHeight, int outWidth, int factor) {
  const int first = factor / 2 - 1;
  for (int y = 0; y < outHeight; ++y) {
    // The top input row is chosen the same way as the column in shrinkRow, and the bottom one is
    // the next row, which always exists because height is exactly factor * outHeight.
    const float* top = in + static_cast<long>(y * factor + first) * width;
    shrinkRow(top, top + width, outWidth, factor, out + static_cast<long>(y) * outWidth);
  }
}

}  // namespace

// Output row 2y sits a quarter pixel above input row y, 2y + 1 a quarter
// below; the edges repeat.
void doubledPlaneRow(const float* plane, int height, int width, int outputRow, float* out, float* blended) {
  // For example, output row 5 gives y = 2 and an odd row, so it blends with row 3, clamped to
  // height - 1. Row 0 has max(-1, 0) = 0 as its neighbour, so the top row repeats.
  const int y = outputRow / 2;
  const int neighbour = outputRow % 2 == 0 ? std::max(y - 1, 0) : std::min(y + 1, height - 1);
  // Blending the two input rows first leaves doubleRow a single row to widen, so `blended` needs
  // only width values.
  blendRows(plane + static_cast<long>(y) * width, plane + static_cast<long>(neighbour) * width, width, blended);
  doubleRow(blended, width, out);
}

bool bilinearResizePlanes(const float* input, int planes, int height, int width, float* output, int outputHeight,
                          int outputWidth) {
  // Doubling is tried first; otherwise both shrink factors are tested against exact multiples, and
  // non-integer ratios leave factor at 0.
  int factor = 0;  // 1: doubling; 2 or 4: shrinking by it
  if (outputHeight == 2 * height && outputWidth == 2 * width) {
    factor = 1;
  } else {
    for (int f : {2, 4}) {
      if (height == f * outputHeight && width == f * outputWidth) factor = f;
    }
  }
  // Rejection happens before anything is written. Past this point, outPlane is positive, because a
  // matching factor with a positive height and width forces positive output sizes, so the division
  // below is defined.
  if (factor == 0 || planes <= 0 || height <= 0 || width <= 0) return false;
  const long inPlane = static_cast<long>(height) * width, outPlane = static_cast<long>(outputHeight) * outputWidth;
  // Small planes are grouped so that each piece has enough work. For example, 32x32 outputs give
  // 65536 / 1024 = 64 planes per piece, and 64x64 outputs give 16. A 512x512 output gives 0, which
  // is clamped up to 1.
  const int planesPerPiece = static_cast<int>(std::clamp(kPieceValues / outPlane, 1L, 64L));
  // This is a ceiling division, so a last partial group still gets its own piece.
  const int pieces = (planes + planesPerPiece - 1) / planesPerPiece;
  parallelForPieces(pieces, [&](const cv::Range& range) {
    std::vector<float> row;
    // The last piece can run past `planes`, so the upper bound is clamped.
    for (int p = range.start * planesPerPiece; p < std::min(planes, range.end * planesPerPiece); ++p) {
      if (factor == 1) {
        doublePlane(input + p * inPlane, height, width, output + p * outPlane, row);
      } else {
        shrinkPlane(input + p * inPlane, width, output + p * outPlane, outputHeight, outputWidth, factor);
      }
    }
  });
  return true;
}

cv::Ptr<cv::dnn::Layer> BilinearResizeLayer::create(cv::dnn::LayerParams& params) {
  return cv::makePtr<BilinearResizeLayer>(params);
}

BilinearResizeLayer::BilinearResizeLayer(const cv::dnn::LayerParams& params)
    : cv::dnn::Layer(params), opencv_(cv::dnn::ResizeLayer::create(params)) {}

bool BilinearResizeLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                                          std::vector<cv::dnn::MatShape>& outputs,
                                          std::vector<cv::dnn::MatShape>& internals) const {
  return opencv_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
}

void BilinearResizeLayer::finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) {
  opencv_->finalize(inputs, outputs);
  // Resetting to Unchecked makes the next forward compare the two implementations again for the
  // new shapes.
  check_ = Check::Unchecked;  // the sizes may have changed
}

void BilinearResizeLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                                  cv::OutputArrayOfArrays internals) {
  // Once the comparison has failed, every call goes straight to OpenCV's layer until finalize runs
  // again.
  if (check_ != Check::OpenCvs && inputs.isMatVector() && outputs.isMatVector()) {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    // These conditions mean a single 4-D float tensor in and out, both contiguous, with equal
    // batch and channel counts, so the data is N*C planes stored back to back.
    if (in.size() == 1 && out.size() == 1 && in[0].dims == 4 && out[0].dims == 4 && in[0].type() == CV_32F &&
        out[0].type() == CV_32F && in[0].isContinuous() && out[0].isContinuous() &&
        in[0].size[0] == out[0].size[0] && in[0].size[1] == out[0].size[1]) {
      const int planes = in[0].size[0] * in[0].size[1];
      const int h = in[0].size[2], w = in[0].size[3], oh = out[0].size[2], ow = out[0].size[3];
      if (check_ == Check::Ours) {
        // A false return means the sizes are not one of the handled scalings, and control falls
        // through to OpenCV's forward below.
        if (bilinearResizePlanes(in[0].ptr<float>(), planes, h, w, out[0].ptr<float>(), oh, ow)) return;
      } else {
        // A couple of planes are enough to tell whether the settings were
        // read as meant, and spare a tensor-sized buffer.
        const int checked = std::min(planes, 2);
        // Only `checked` planes are computed here, stacked as rows of one matrix in the same
        // layout as the start of the output.
        cv::Mat ours(checked * oh, ow, CV_32F);
        const bool done = bilinearResizePlanes(in[0].ptr<float>(), checked, h, w, ours.ptr<float>(), oh, ow);
        // This call's output is always OpenCV's, whatever the comparison decides.
        opencv_->forward(inputs, outputs, internals);
        // This is a view onto the first `checked` planes of OpenCV's output, with no copy made.
        const cv::Mat theirs(checked * oh, ow, CV_32F, out[0].ptr<float>());
        // The tolerance scales with the largest output magnitude but never drops below an absolute
        // 1e-5. For example, a largest value of 200 allows a difference of 2e-3.
        const double size = std::max(1.0, cv::norm(theirs, cv::NORM_INF));
        // If the sizes were not handled (`done` is false), the layer settles on OpenCV's
        // implementation just as it would after a mismatch.
        check_ = done && cv::norm(ours, theirs, cv::NORM_INF) <= 1e-5 * size ? Check::Ours : Check::OpenCvs;
        return;
      }
    }
  }
  // This path also serves unchecked calls whose tensors fail the layout test, and those leave
  // `check_` as it was.
  opencv_->forward(inputs, outputs, internals);
}

}  // namespace platform
