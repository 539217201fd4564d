// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <onnx/onnx_pb.h>

namespace platform {

// The node type of a plain copy of one tensor, read with ChannelCopyLayer.
inline constexpr const char* kChannelCopyOp = "ChannelCopy";

// OpenCV joins channels without copying when every input of the Concat is
// made by a layer with no other reader: those layers then write straight
// into their slice of the joined tensor. One input that is also read
// elsewhere (the picture itself, a skip connection) makes OpenCV copy every
// input instead, and in MODNet's last, full-size join that is 35 channels
// copied for the sake of 3. This gives each such shared input a copy of its
// own, so that only the shared channels are copied. Only channel joins
// (axis 1) with at least one unshared input are changed, and none with a
// constant input. Returns how many copies were added.
int copySharedConcatInputs(onnx::ModelProto& model);

}  // namespace platform
