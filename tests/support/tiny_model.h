// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace loomtest {

// The smallest ONNX model with the matting contract, serialised: a
// [1, 3, 64, 64] image "src" through one 1x1 convolution to a
// [1, 1, 64, 64] alpha "pha". It compiles and runs in milliseconds.
std::string tinyMattingModel();

}  // namespace loomtest
