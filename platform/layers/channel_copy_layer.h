// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <opencv2/dnn.hpp>
#include <vector>

namespace platform {

// A plain copy of one float tensor, spread over OpenCV's thread pool. It
// stands before a channel join for an input that is also read elsewhere
// (see copySharedConcatInputs), so that the join need not copy the rest.
// Never in place: a copy that OpenCV folded away would bring the shared
// reader back.
class ChannelCopyLayer final : public cv::dnn::Layer {
 public:
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

  explicit ChannelCopyLayer(const cv::dnn::LayerParams& params);

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) override;
};

}  // namespace platform
