// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

namespace platform {

// A fused split normalisation (see fuseSplitNormalizations): over an NCHW
// float tensor, the first channels scaled and shifted (a folded batch norm),
// the others each normalised by its own mean and variance over the image
// (an instance norm) and then scaled and shifted, and a ReLU after both
// where the group had one. Each plane is read once or twice and written
// once, spread over OpenCV's thread pool.
class SplitNormalizationLayer final : public cv::dnn::Layer {
 public:
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

  explicit SplitNormalizationLayer(const cv::dnn::LayerParams& params);

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) override;

 private:
  std::vector<float> batchScale_, batchShift_, instanceScale_, instanceShift_;
  float instanceEpsilon_;
  bool relu_;
};

// One plane of either part, as the layer computes it; for tests.
void normalizeBatchPlane(const float* in, float* out, long count, float scale, float shift, bool relu);
void normalizeInstancePlane(const float* in, float* out, long count, float epsilon, float scale, float shift,
                            bool relu);

}  // namespace platform
