// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include <opencv2/dnn.hpp>

namespace platform {

// OpenCV's Resize layer with the scalings a matting network is made of
// (bilinear with half-pixel centres, by 2 up, or by 2 or 4 down) done by
// code of our own: OpenCV resizes each plane on its own, a third of the
// memory speed at MODNet's largest tensors. OpenCV's own layer answers the
// shape questions and runs everything else. The first call computes both
// and keeps ours only where it gives OpenCV's result, so a setting read
// differently than meant costs one extra resize, never a different output.
class BilinearResizeLayer final : public cv::dnn::Layer {
 public:
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params);

  explicit BilinearResizeLayer(const cv::dnn::LayerParams& params);

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
                       std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>& internals) const override;
  void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override;
  void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
               cv::OutputArrayOfArrays internals) override;

 private:
  enum class Check { Unchecked, Ours, OpenCvs };

  cv::Ptr<cv::dnn::Layer> opencv_;
  Check check_ = Check::Unchecked;
};

// Row `outputRow` of a plane doubled in both directions, as the doubling
// above computes it: 2 * width values into `out`; `blended` holds width
// values of scratch.
void doubledPlaneRow(const float* plane, int height, int width, int outputRow, float* out, float* blended);

// input [planes][height][width] to output [planes][outputHeight][outputWidth]
// for the scalings above; false (nothing written) for any other.
bool bilinearResizePlanes(const float* input, int planes, int height, int width, float* output, int outputHeight,
                          int outputWidth);

}  // namespace platform
