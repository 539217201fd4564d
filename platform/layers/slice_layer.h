// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>

namespace platform {

// OpenCV's Slice layer with its commonest case, one float output cut from
// the input with positive steps, copied row by row. OpenCV 4.6 walks a
// stepped slice value by value through its generic indexing, and the person
// detector's first step (every other row and column, four times over) took
// a quarter of its forward there. Everything else runs OpenCV's own layer,
// which also works out the output shapes.
class SliceLayer final : public cv::dnn::Layer {
 public:
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);
  explicit SliceLayer(const cv::dnn::LayerParams& params);

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override;
  void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) override;
  // Whether, once finalized, it copies the cut itself rather than through
  // OpenCV's layer.
  bool copiesItself() const { return !cut_.starts.empty(); }

 private:
  // Where the output's values come from: along each axis, the first input
  // index and the step (empty where OpenCV's own layer runs).
  struct Cut {
    std::vector<int> starts, steps;
  };

  cv::Ptr<cv::dnn::SliceLayer> opencv_;
  // No axis counted from the end, and no negative steps (which later
  // OpenCVs read as positive ones over a flipped range).
  bool plainSteps_;
  Cut cut_;
};

}  // namespace platform
