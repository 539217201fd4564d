// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include <opencv2/dnn.hpp>

namespace loombench {

// The net's last forward by OpenCV's own per-layer timer: its time per kind
// of layer (convolutions by kernel, depthwise apart) and its `slowest`
// layers by name.
void printLayerTimes(cv::dnn::Net& net, std::size_t slowest);

}  // namespace loombench
