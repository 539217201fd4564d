// SPDX-License-Identifier: Apache-2.0
// What bfloat16 does to networks with trained weights, through the matting
// engine's layers (spatial convolutions on oneDNN's convolution, 1x1 ones on
// the 16-bit matrix product): each shipped vision network and each given
// compiled matting model, on frames of a shared clip, once with every layer
// in float and once as this CPU runs them. For each output: how many layers
// of each kind ran in bfloat16, and how far the outputs moved, against the
// outputs' own range.
//
//   trained_precision <clip> [compiled-matting-model ...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/files/shipped_files.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/imaging/opencv_threads.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/inference/matting_net.h"
#include "platform/inference/opencv_ml_service.h"
#include "platform/layers/convolution_precision.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "platform/layers/pointwise_bf16.h"
#include "platform/layers/separable_convolution_layer.h"
#include "platform/media/ffmpeg_media_service.h"
#include "platform/vision/shipped_models.h"

namespace {

// One network to compare. Input values are pixel times scale plus bias, so BodyPix's 2/255 and -1
// map 0..255 onto -1..1. The name's prefix picks how main loads it, whether it keeps weight
// remainders and whether the YOLOX score check runs.
struct Network {
  std::string name, path;
  int width, height;
  bool nhwc;        // the selfie networks take [1, H, W, 3]
  double scale;     // pixel value times this
  double bias;      // plus this
};

// Layers of each kind that the current CPU runs in bfloat16.
struct Bf16Layers {
  int spatial = 0, pointwise = 0;
};

// Sets the precision on every layer that is a FusingConvolutionLayer and leaves all others alone.
// Layers are counted only for a Bf16 request. A OneDnnConvolutionLayer counts as spatial. A
// SeparableConvolutionLayer counts as 1x1 only when its kernel is 1x1 and bf16PointwisePays
// accepts its input and output channel counts (w.size[1], w.size[0]).
Bf16Layers setPrecision(cv::dnn::Net& net, platform::ConvolutionPrecision precision) {
  Bf16Layers counted;
  for (const std::string& name : net.getLayerNames()) {
    cv::Ptr<cv::dnn::Layer> layer = net.getLayer(net.getLayerId(name));
    auto ours = layer.dynamicCast<platform::FusingConvolutionLayer>();
    if (!ours) continue;
    ours->setPrecision(precision);
    if (precision != platform::ConvolutionPrecision::Bf16) continue;
    const cv::Mat& w = layer->blobs[0];
    if (layer.dynamicCast<platform::OneDnnConvolutionLayer>()) ++counted.spatial;
    if (layer.dynamicCast<platform::SeparableConvolutionLayer>() && w.size[2] == 1 && w.size[3] == 1 &&
        platform::bf16PointwisePays(w.size[1], w.size[0])) {
      ++counted.pointwise;
    }
  }
  return counted;
}

// Area-resizes the BGRA frame to the network's input size, drops alpha, and applies scale and bias
// in float. The NHWC selfie network gets the interleaved RGB as a [1, H, W, 3] blob; all others go
// through blobFromImage into channel-planar layout.
cv::Mat inputOf(const cv::Mat& bgra, const Network& n) {
  cv::Mat resized, rgb;
  cv::resize(bgra, resized, cv::Size(n.width, n.height), 0, 0, cv::INTER_AREA);
  cv::cvtColor(resized, rgb, cv::COLOR_BGRA2RGB);
  rgb.convertTo(rgb, CV_32F, n.scale, n.bias);
  if (n.nhwc) return rgb.reshape(1, std::vector<int>{1, n.height, n.width, 3}).clone();
  return cv::dnn::blobFromImage(rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <clip> [compiled-matting-model ...]\n", argv[0]);
    return 2;
  }
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  platform::OpenCvThreads allCores(platform::OpenCvWork::Matting);
  // The float run and the "fastest" run are the same run unless this CPU picks Bf16, so the tool
  // stops here.
  if (platform::fastestPrecision() != platform::ConvolutionPrecision::Bf16) {
    std::printf("this CPU runs every layer in float: nothing to compare\n");
    return 0;
  }

  std::vector<Network> networks = {
      {"BodyPix 641x369", platform::shippedModelPath(platform::kBodyPixModel), 641, 369, false, 2.0 / 255, -1.0},
      {"YOLOX-Nano 320x192", platform::shippedModelPath(platform::kPersonDetectorModel), 320, 192, false, 1.0, 0.0},
      {"YuNet 320x192", platform::shippedModelPath(platform::kFaceDetectorModel), 320, 192, false, 1.0, 0.0},
      {"selfie 256x144", platform::shippedModelPath(platform::kSelfieLandscapeModel), 256, 144, true, 1.0 / 255,
       0.0},
  };
  // Each further argument is a compiled matting model directory. Its manifest supplies the input
  // size, scale and bias, and its graph file inside is loaded with NCHW input.
  for (int i = 2; i < argc; ++i) {
    const platform::CompiledModelManifest m = platform::readManifest(argv[i]);
    networks.push_back({std::string("matting ") + argv[i], std::string(argv[i]) + "/" + platform::kCompiledGraphFile,
                        m.inputWidth, m.inputHeight, false, m.scale, m.bias});
  }

  std::vector<cv::Mat> frames;
  {
    auto media = platform::makeFfmpegMediaService();
    auto reader = media->openAsset(argv[1])->makeReader(0);
    reader->startReading();
    // Keeps clip frames 0, 15, 30 and 45: at most four, and fewer if the clip ends first or a
    // sample carries no image. Each view is cloned so the kept frame does not depend on the
    // sample, which is dropped every iteration.
    for (int index = 0; frames.size() < 4; ++index) {
      auto sample = reader->copyNextSample();
      if (!sample || !sample->imageBuffer) break;
      if (index % 15 == 0) frames.push_back(platform::bgraView(*sample->imageBuffer).clone());
    }
  }

  std::printf("%zu frames of %s; outputs moved by bfloat16, against each output's largest magnitude\n",
              frames.size(), argv[1]);
  const platform::NetFailure failure{"bench", 1, "The network could not be loaded"};
  for (const Network& n : networks) {
    cv::dnn::Net net;
    // Matting models go through loadMattingNet. The shipped networks are loaded while the
    // LayerOverride is alive, so their Convolution layers are created as OneDnnConvolutionLayer
    // and setPrecision can reach them.
    if (n.name.rfind("matting", 0) == 0) {
      net = platform::loadMattingNet(n.path, "The network could not be loaded");
    } else {
      platform::LayerOverride engine({{"Convolution", platform::OneDnnConvolutionLayer::create}});
      net = platform::loadCpuNet(n.path, failure);
    }
    // As the tools run it: the network drawn as the mask keeps its weights'
    // remainder.
    if (n.name.rfind("BodyPix", 0) == 0) platform::keepBf16WeightRemainders(net);
    // Every unconnected output is compared separately, in the order forward returns them.
    const std::vector<cv::String> names = net.getUnconnectedOutLayersNames();
    std::vector<double> largestMove(names.size(), 0), largestValue(names.size(), 0), meanMove(names.size(), 0);
    // YOLOX: the person score (objectness times the class) where either run
    // gives at least 0.1, and the box's log size there.
    double scoreMove = 0, logSizeMove = 0;
    int scored = 0;
    Bf16Layers layers;
    for (const cv::Mat& frame : frames) {
      const cv::Mat input = inputOf(frame, n);
      std::vector<cv::Mat> exact, rounded;
      // Each frame runs twice on the same net, first all in float and then in Bf16. The float
      // outputs are cloned before the second forward so the comparison uses a copy of their own.
      setPrecision(net, platform::ConvolutionPrecision::Float);
      net.setInput(input);
      net.forward(exact, names);
      for (cv::Mat& m : exact) m = m.clone();
      // Every frame sets the same precisions, so the counts printed are those of the last frame's
      // Bf16 pass.
      layers = setPrecision(net, platform::ConvolutionPrecision::Bf16);
      net.setInput(input);
      net.forward(rounded, names);
      for (std::size_t o = 0; o < names.size(); ++o) {
        const cv::Mat a = exact[o].reshape(1, 1), b = rounded[o].reshape(1, 1);
        // Per output, across frames: the largest single element move and the largest float
        // magnitude. Also a mean move, which is each frame's per-element mean divided by the frame
        // count. With 4 frames, each frame adds a quarter of its own mean.
        largestMove[o] = std::max(largestMove[o], cv::norm(a, b, cv::NORM_INF));
        largestValue[o] = std::max(largestValue[o], cv::norm(a, cv::NORM_INF));
        meanMove[o] += cv::norm(a, b, cv::NORM_L1) / static_cast<double>(a.total()) / static_cast<double>(frames.size());
      }
      // The check needs the [1, cells, 85] output. Entries 2 and 3 are the box's log size, 4 is
      // objectness, and 5 is the person class.
      if (n.name.rfind("YOLOX", 0) == 0 && exact[0].dims == 3 && exact[0].size[2] == 85) {
        const float* e = exact[0].ptr<float>();
        const float* r = rounded[0].ptr<float>();
        for (int cell = 0; cell < exact[0].size[1]; ++cell, e += 85, r += 85) {
          const double se = e[4] * e[5], sr = r[4] * r[5];
          // A cell counts if either run scores it at 0.1 or more, so a score that crosses the
          // threshold is still measured.
          if (std::max(se, sr) < 0.1) continue;
          ++scored;
          scoreMove = std::max(scoreMove, std::abs(se - sr));
          logSizeMove = std::max({logSizeMove, std::abs(static_cast<double>(e[2] - r[2])),
                                  std::abs(static_cast<double>(e[3] - r[3]))});
        }
      }
    }
    std::printf("%s: %d spatial and %d 1x1 convolutions in bfloat16\n", n.name.c_str(), layers.spatial,
                layers.pointwise);
    for (std::size_t o = 0; o < names.size(); ++o) {
      // The move as a percentage of the output's largest float magnitude; an all-zero output
      // prints 0 instead of dividing by zero.
      std::printf("  %-28s max move %.2e of %.2e (%.3f %%), mean move %.2e\n", names[o].c_str(), largestMove[o],
                  largestValue[o], largestValue[o] > 0 ? 100 * largestMove[o] / largestValue[o] : 0.0, meanMove[o]);
    }
    // Only a YOLOX output of the expected shape can have scored cells.
    if (scored > 0) {
      std::printf("  person scores >= 0.1 (%d): score moved by at most %.4f, log box size by %.4f\n", scored, scoreMove,
                  logSizeMove);
    }
  }
  return 0;
}
