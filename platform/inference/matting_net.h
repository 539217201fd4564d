// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include <opencv2/dnn.hpp>

namespace platform {

// A compiled model's graph read as the matting tool runs it: checked as the
// compiler checks a model before import (a damaged or altered file must not
// make the importer read past its data), its split normalisations fused,
// and read with our layers (oneDNN and separable-network convolutions, the
// fused normalisation). Throws the platform's error, worded from notLoaded.
cv::dnn::Net loadMattingNet(const std::string& graphPath, const std::string& notLoaded);

}  // namespace platform
