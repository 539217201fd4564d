// SPDX-License-Identifier: Apache-2.0
#include "platform/inference/matting_net.h"

#include <fstream>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

#include "platform/core/error.h"
#include "platform/imaging/dnn_net.h"
#include "platform/inference/convolution_input_joining.h"
#include "platform/inference/import_failure.h"
#include "platform/inference/ml_service.h"
#include "platform/inference/onnx_import_check.h"
#include "platform/inference/split_normalization_fusion.h"
#include "platform/layers/bilinear_resize_layer.h"
#include "platform/layers/channel_interleave.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "platform/layers/split_normalization_layer.h"

namespace platform {

namespace {

// The compiled graph, checked as the compiler checks a model before import:
// a damaged or altered file must not make the importer read past its data.
onnx::ModelProto readGraph(const std::string& path, const std::string& notLoaded) {
  std::ifstream file(path, std::ios::binary);
  // In blocks: read character by character, the 26 MB of a matting model
  // took 60 ms, a tenth of the start.
  std::string bytes;
  std::vector<char> block(1 << 20);
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(file.gcount()));
  }
  if (!file.good() && !file.eof()) throw Error(kInferenceErrorDomain, kCompiledModelNotLoaded, notLoaded + ": it cannot be read.");
  onnx::ModelProto model;
  if (bytes.empty() || !model.ParseFromString(bytes) || !model.has_graph()) {
    throw Error(kInferenceErrorDomain, kCompiledModelNotLoaded, notLoaded + ": it holds no ONNX model.");
  }
  if (auto problem = importProblem(model)) {
    throw Error(kInferenceErrorDomain, kCompiledModelNotLoaded, oneLineSentence(notLoaded + ": " + *problem));
  }
  return model;
}

}  // namespace

cv::dnn::Net loadMattingNet(const std::string& graphPath, const std::string& notLoaded) {
  onnx::ModelProto model = readGraph(graphPath, notLoaded);
  fuseSplitNormalizations(model);
  // Only where the convolutions read the parts where they lie (AVX-512):
  // elsewhere each layer would join them itself into a copy of its own.
  if (channelInterleavingAvailable()) joinConvolutionInputs(model, runsOnOneDnn);
  std::string bytes;
  model.SerializeToString(&bytes);
  LayerOverride ours({{"Convolution", OneDnnConvolutionLayer::create},
                      {"Resize", BilinearResizeLayer::create},
                      {kSplitNormalizationOp, SplitNormalizationLayer::create}});
  return loadCpuNetFromBytes(bytes, {kInferenceErrorDomain, kCompiledModelNotLoaded, notLoaded, true});
}

}  // namespace platform
