// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <onnx/onnx_pb.h>

namespace platform {

// The node type that stands for a fused split normalisation; the matting
// network reads it with SplitNormalizationLayer.
inline constexpr const char* kSplitNormalizationOp = "SplitNormalization";

// MODNet normalises most feature maps by splitting the channels in two:
// the first part through a batch norm, the rest through an instance norm,
// joined again and usually followed by a ReLU (its "IBNorm"). Exported, that
// is two Slices, a BatchNormalization, an InstanceNormalization, a Concat
// and a Relu, six passes over a large tensor. This rewrites each such group
// into one SplitNormalization node that does it in one pass for the batch-
// normed channels and two for the others, the batch norm folded into one
// scale and shift per channel. Only exact groups are rewritten: constant
// parameters, slices on the channel axis that meet, intermediate tensors used
// by nothing else. Returns how many groups were rewritten.
int fuseSplitNormalizations(onnx::ModelProto& model);

}  // namespace platform
