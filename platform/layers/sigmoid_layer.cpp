// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/sigmoid_layer.h"
#include "platform/imaging/parallel_pieces.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn/all_layers.hpp>

#include "platform/layers/sigmoid.h"

namespace platform {

namespace {

// Values per piece of work on OpenCV's thread pool: enough to outweigh
// handing the piece over.
constexpr long kValuesPerPiece = 16384;

}  // namespace

// Runs sigmoid() itself only when inputs and outputs are both vectors of Mats and every pair is a
// continuous float tensor with equal totals; otherwise, even if just one pair differs, OpenCV's
// layer computes every output.
cv::Ptr<cv::dnn::Layer> SigmoidLayer::create(cv::dnn::LayerParams& params) { return cv::makePtr<SigmoidLayer>(params); }

SigmoidLayer::SigmoidLayer(const cv::dnn::LayerParams& params)
    : cv::dnn::Layer(params), opencv_(cv::dnn::SigmoidLayer::create(params)) {}

bool SigmoidLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                                   std::vector<cv::dnn::MatShape>& outputs,
                                   std::vector<cv::dnn::MatShape>& internals) const {
  // As OpenCV's activations: the output may take the input's memory.
  return opencv_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
}

void SigmoidLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                           cv::OutputArrayOfArrays internals) {
  if (inputs.isMatVector() && outputs.isMatVector()) {
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    bool fits = in.size() == out.size();
    for (size_t i = 0; fits && i < in.size(); ++i) {
      fits = in[i].type() == CV_32F && in[i].isContinuous() && out[i].type() == CV_32F && out[i].isContinuous() &&
             out[i].total() == in[i].total();
    }
    if (fits) {
      for (size_t i = 0; i < in.size(); ++i) {
        const float* source = in[i].ptr<float>();
        float* target = out[i].ptr<float>();
        const long count = static_cast<long>(in[i].total());
        // One piece per kValuesPerPiece values, rounded down but at least one: 40000 values give
        // two pieces, 10000 give one.
        const int pieces = static_cast<int>(std::max(1L, count / kValuesPerPiece));
        parallelForPieces(pieces, [&](const cv::Range& range) {
          // Each piece's ends are count scaled by range / pieces, so the pieces tile [0, count)
          // with no gap or overlap; for 40000 values in two pieces, piece 1 covers 20000 to 40000.
          const long begin = count * range.start / pieces, end = count * range.end / pieces;
          sigmoid(source + begin, target + begin, end - begin);
        });
      }
      return;
    }
  }
  // The fallback also covers UMats and any other arrays that are not vectors of Mats.
  opencv_->forward(inputs, outputs, internals);
}

}  // namespace platform
