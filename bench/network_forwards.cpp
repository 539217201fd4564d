// SPDX-License-Identifier: Apache-2.0
// Each shipped network's forward pass alone, at the size the tools run it,
// as the tools read it and with OpenCV's own layers only: median
// milliseconds over repeated calls on a fixed random input, and the ratio.
//
//   network_forwards [repeats] [compiled-matting-model-dir] [--layers]
//
// With --layers, each network as shipped also gets its last forward's time
// per kind of layer and its slowest layers (OpenCV's own per-layer timer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "bench/layer_times.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/files/shipped_files.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/inference/matting_net.h"
#include "platform/vision/shipped_models.h"
#include "platform/vision/vision_net.h"

namespace {

double medianForwardMs(cv::dnn::Net& net, const std::vector<int>& shape, const std::vector<std::string>& outputs,
                       int repeats) {
  // One input of the given shape, filled with uniform values in [0, 1] and reused for every call,
  // so each timed forward sees identical data.
  cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F);
  cv::randu(blob, 0.0, 1.0);
  const platform::NetFailure failure{"bench", 1, "Forward failed"};
  // This first call stays outside the timing.
  platform::forwardNet(net, blob, outputs, failure);  // warm-up: allocations and plans
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    platform::forwardNet(net, blob, outputs, failure);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // The upper middle value for even counts: 15 repeats read index 7, and 4 read index 2. main
  // clamps repeats to at least 1, so times is never empty.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto layersFlag = std::find(arguments.begin(), arguments.end(), "--layers");
  const bool layerTimes = layersFlag != arguments.end();
  // --layers is removed wherever it appears, so the remaining arguments are read by position as
  // repeats, then the model directory.
  if (layerTimes) arguments.erase(layersFlag);
  // atoi gives 0 for a non-number, which is clamped to 1; with no argument the default is 15.
  const int repeats = !arguments.empty() ? std::max(1, std::atoi(arguments[0].c_str())) : 15;
  platform::silenceOpenCvLogging();
  // The object lives until main returns, so it spans every load and forward below.
  platform::OpenCvThreads allCores(platform::OpenCvWork::Matting);  // as the matting service runs
  const platform::NetFailure failure{"bench", 1, "Load failed"};
  // Each network as the tools read it, and with OpenCV's own layers only.
  using Load = cv::dnn::Net (*)(const std::string&, const platform::NetFailure&);
  // asShipped is the loader the tools use for this network; the comparison always uses loadCpuNet.
  struct Network {
    const char* name;
    std::string path;
    std::vector<int> shape;
    std::vector<std::string> outputs;
    Load asShipped;
  };
  // Most inputs are N,C,H,W with three channels first, but both selfie models take N,H,W,C with
  // the channels last.
  std::vector<Network> networks = {
      {"YuNet faces 320x192", platform::shippedModelPath(platform::kFaceDetectorModel), {1, 3, 192, 320},
       {"cls_8", "obj_8", "bbox_8", "cls_16", "obj_16", "bbox_16", "cls_32", "obj_32", "bbox_32"},
       platform::loadVisionNet},
      {"YOLOX-Nano people 320x192", platform::shippedModelPath(platform::kPersonDetectorModel), {1, 3, 192, 320}, {},
       platform::loadVisionNet},
      {"BodyPix 641x369", platform::shippedModelPath(platform::kBodyPixModel), {1, 3, 369, 641}, {"segments"},
       platform::loadVisionNet},
      {"BodyPix crop 257x257", platform::shippedModelPath(platform::kBodyPixModel), {1, 3, 257, 257}, {"segments"},
       platform::loadVisionNet},
      {"body crop 256x256", platform::shippedModelPath(platform::kBodyCropModel), {1, 3, 256, 256}, {},
       platform::loadVisionNet},
      {"selfie landscape 256x144", platform::shippedModelPath(platform::kSelfieLandscapeModel), {1, 144, 256, 3}, {},
       platform::loadVisionNet},
      {"selfie square 256x256", platform::shippedModelPath(platform::kSelfieSquareModel), {1, 256, 256, 3}, {},
       platform::loadVisionNet},
  };
  if (arguments.size() > 1) {
    const platform::CompiledModelManifest manifest = platform::readManifest(arguments[1]);
    // The shape and output name come from the manifest. The capture-less lambda converts to the
    // Load pointer, and it ignores the failure passed to it in favour of its own message.
    networks.push_back({"matting model (compiled)", arguments[1] + "/" + platform::kCompiledGraphFile,
                        {1, 3, manifest.inputHeight, manifest.inputWidth}, {manifest.outputName},
                        [](const std::string& path, const platform::NetFailure&) {
                          return platform::loadMattingNet(path, "The matting model could not be loaded");
                        }});
  }
  std::printf("%-28s %12s %12s %8s\n", "", "as shipped", "OpenCV only", "ratio");
  for (Network& network : networks) {
    // Each network is loaded twice into separate Net objects, so the two measurements share no
    // state.
    cv::dnn::Net shipped = network.asShipped(network.path, failure);
    cv::dnn::Net plain = platform::loadCpuNet(network.path, failure);
    const double shippedMs = medianForwardMs(shipped, network.shape, network.outputs, repeats);
    const double plainMs = medianForwardMs(plain, network.shape, network.outputs, repeats);
    // A ratio above 1 means the shipped loading is slower than OpenCV's own layers.
    std::printf("%-28s %9.2f ms %9.2f ms %8.2f\n", network.name, shippedMs, plainMs, shippedMs / plainMs);
    if (layerTimes) {
      // One more warm-up and timed call on the shipped net, whose result is discarded, right
      // before its per-layer profile is read; the 12 slowest layers are then listed.
      medianForwardMs(shipped, network.shape, network.outputs, 1);
      loombench::printLayerTimes(shipped, 12);
    }
  }
  return 0;
}
