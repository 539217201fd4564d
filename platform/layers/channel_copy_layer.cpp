// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/channel_copy_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/imaging/parallel_pieces.h"

namespace platform {

namespace {

// Pieces of about a megabyte: enough to spread a full-size plane or two
// over the pool, few enough that each call costs little.
constexpr std::size_t kPieceBytes = 1u << 20;

}  // namespace

cv::Ptr<cv::dnn::Layer> ChannelCopyLayer::create(cv::dnn::LayerParams& params) {
  return cv::makePtr<ChannelCopyLayer>(params);
}

ChannelCopyLayer::ChannelCopyLayer(const cv::dnn::LayerParams& params) : cv::dnn::Layer(params) {}

bool ChannelCopyLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                       std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  // CV_Error throws, so no output shape is produced for any input count other than one.
  if (inputs.size() != 1) CV_Error(cv::Error::StsBadSize, "A channel copy takes one tensor.");
  // The false return tells OpenCV that the output cannot share the input's buffer.
  outputs.assign(1, inputs[0]);
  return false;
}

void ChannelCopyLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                               cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> in, out;
  inputs.getMatVector(in);
  outputs.getMatVector(out);
  // Equal type, equal element count and contiguous storage together make a flat byte copy correct,
  // even if the two shapes are written differently.
  CV_Assert(in.size() == 1 && out.size() == 1 && in[0].type() == out[0].type() && in[0].isContinuous() &&
            out[0].isContinuous() && in[0].total() == out[0].total());
  const auto* source = in[0].ptr<const unsigned char>();
  auto* target = out[0].ptr<unsigned char>();
  const std::size_t bytes = in[0].total() * in[0].elemSize();
  // When OpenCV hands over the same buffer for both, the copy would change nothing.
  if (source == target) return;
  // For example, 3.5 MiB gives 3 pieces, and anything under 1 MiB runs as a single piece.
  const int pieces = static_cast<int>(std::max<std::size_t>(1, bytes / kPieceBytes));
  parallelForPieces(pieces, [&](const cv::Range& range) {
    // The byte bounds are split proportionally, so adjacent pieces meet exactly and every byte is
    // copied once. For example, 10 bytes over 3 pieces gives [0,3), [3,6) and [6,10).
    const std::size_t from = bytes * static_cast<std::size_t>(range.start) / pieces;
    const std::size_t to = bytes * static_cast<std::size_t>(range.end) / pieces;
    std::memcpy(target + from, source + from, to - from);
  });
}

}  // namespace platform
