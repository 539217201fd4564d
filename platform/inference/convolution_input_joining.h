// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

#include <onnx/onnx_pb.h>

#include "platform/layers/onednn_convolution.h"

namespace platform {

// MODNet joins feature maps along their channels (Concat) only to convolve
// them: every join feeds one convolution. Copying the parts into one tensor
// is a full pass over the largest tensors of the network, and the joined
// tensor is memory that is touched once per frame. This hands each such
// join to its convolution: the Conv node takes the join's inputs after its
// weights and bias (OpenCV's importer connects inputs that are not
// constants as the layer's inputs, in order), and the layer reads the parts
// where they lie (FusingConvolutionLayer).
//
// The same for the doublings (bilinear Resize by 2) that feed convolutions,
// directly or through a join: the layer doubles such a part band by band as
// it reads it, so the doubled tensor, four times the size, is never written.
//
// Only joins on the channel axis and doublings that nothing else reads, of
// tensors made by other nodes or the network's input, and only where
// `takesParts` says the layer made for the convolution reads parts. Returns
// how many convolutions were rewritten.
int joinConvolutionInputs(onnx::ModelProto& model, const std::function<bool(const ConvolutionShape&)>& takesParts);

}  // namespace platform
