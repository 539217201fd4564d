// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <vector>

#include <onnx/onnx_pb.h>

namespace platform {

// The numbers a float, double, int64 or int32 tensor holds, in its raw bytes
// and then its typed field, as doubles; none for any other element type.
// Raw bytes short of a whole value are ignored.
std::optional<std::vector<double>> tensorNumbers(const onnx::TensorProto& tensor);

}  // namespace platform
