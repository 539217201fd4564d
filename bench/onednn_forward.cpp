// SPDX-License-Identifier: Apache-2.0
// The compiled matting model's forward pass as the tool runs it (our layers,
// in bfloat16 where the CPU has it) against the same with float convolutions and against OpenCV's plain forward of the same
// model.onnx, on frames of a clip: per-forward times, their ratios, and how
// far the 8-bit mattes of the bfloat16 path are from the float path's.
// With --layers, each convolution alone in bfloat16: its time in either
// precision and what it alone moves in the matte.
//
//   onednn_forward <compiled-model-dir> <clip> [rounds] [frames] [--layers] [--cpu-time]
//
// --cpu-time runs everything on one thread and times it by the thread's CPU
// time, which other processes on a busy machine disturb far less than the
// clock (they still share the caches).
//
// Both networks run in the same process, alternating (ABBA) with a short
// pause before each forward, so slow phases of a shared machine hit both
// alike; the figures are medians. To measure with one core busy, start a
// spinning process first:
//
//   timeout 300 sh -c 'while :; do :; done' &
//   build/bench/onednn_forward <compiled-model-dir> <clip> 30
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/opencv_threads.h"
#include "platform/imaging/dnn_net.h"
#include "platform/imaging/image_ops.h"
#include "platform/imaging/opencv_logging.h"
#include "platform/inference/compiled_model_manifest.h"
#include "platform/inference/matting_net.h"
#include "platform/layers/layer_override.h"
#include "platform/layers/convolution_precision.h"
#include "platform/layers/onednn_convolution_layer.h"
#include "platform/inference/opencv_ml_service.h"
#include "platform/media/ffmpeg_media_service.h"

namespace {

bool cpuTime = false;

// The clock, or this thread's CPU time with --cpu-time.
struct Clock {
  using time_point = std::chrono::duration<double>;
  static time_point now() {
    if (!cpuTime) return std::chrono::steady_clock::now().time_since_epoch();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec));
  }
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The network input for a frame, prepared as the matting service does.
cv::Mat inputBlob(const cv::Mat& bgra, const platform::CompiledModelManifest& manifest) {
  cv::Mat resized, bgr;
  cv::resize(bgra, resized, cv::Size(manifest.inputWidth, manifest.inputHeight), 0, 0, cv::INTER_AREA);
  cv::cvtColor(resized, bgr, cv::COLOR_BGRA2BGR);
  const double mean = -manifest.bias / manifest.scale;
  return cv::dnn::blobFromImage(bgr, manifest.scale, cv::Size(), cv::Scalar(mean, mean, mean),
                                manifest.channelOrder == "RGB", false);
}

struct Contender {
  const char* name;
  cv::dnn::Net net;
  std::vector<double> milliseconds;
};

// The 1280x720 8-bit matte the tool writes for a network output.
cv::Mat matte8(const cv::Mat& output) {
  cv::Mat alpha(output.size[2], output.size[3], CV_32F, const_cast<float*>(output.ptr<float>())), full, bytes;
  cv::resize(alpha, full, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
  full.convertTo(bytes, CV_8U, 255.0);
  return bytes;
}

// Differences of 8-bit mattes, in levels.
struct LevelDifferences {
  std::vector<long> histogram = std::vector<long>(256, 0);
  void add(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    for (int y = 0; y < difference.rows; ++y) {
      const uchar* row = difference.ptr<uchar>(y);
      for (int x = 0; x < difference.cols; ++x) ++histogram[row[x]];
    }
  }
  long count() const {
    long n = 0;
    for (long h : histogram) n += h;
    return n;
  }
  double mean() const {
    double sum = 0;
    for (int level = 0; level < 256; ++level) sum += static_cast<double>(level) * static_cast<double>(histogram[level]);
    return count() ? sum / static_cast<double>(count()) : 0;
  }
  int percentile(double p) const {
    const double wanted = p * static_cast<double>(count());
    double seen = 0;
    for (int level = 0; level < 256; ++level) {
      seen += static_cast<double>(histogram[level]);
      if (seen >= wanted) return level;
    }
    return 255;
  }
  int max() const {
    for (int level = 255; level > 0; --level) {
      if (histogram[level]) return level;
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto flag = [&](const char* name) {
    auto found = std::find(args.begin(), args.end(), name);
    if (found == args.end()) return false;
    args.erase(found);
    return true;
  };
  const bool perLayer = flag("--layers");
  cpuTime = flag("--cpu-time");
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s <compiled-model-dir> <clip> [rounds] [frames] [--layers]\n", argv[0]);
    return 2;
  }
  platform::silenceFfmpegLogging();
  platform::silenceOpenCvLogging();
  platform::silenceProtobufLogging();
  const std::string compiled = args[0];
  const int rounds = args.size() > 2 ? std::stoi(args[2]) : 12;
  const int frameCount = args.size() > 3 ? std::stoi(args[3]) : 4;
  platform::OpenCvThreads allCores(platform::OpenCvWork::Matting);  // as the matting service runs
  if (cpuTime) cv::setNumThreads(1);

  const platform::CompiledModelManifest manifest = platform::readManifest(compiled);
  std::vector<cv::Mat> blobs;
  {
    auto media = platform::makeFfmpegMediaService();
    auto reader = media->openAsset(args[1])->makeReader(0);
    reader->startReading();
    // Frames a second apart, so the outputs differ.
    for (int index = 0; static_cast<int>(blobs.size()) < frameCount; ++index) {
      auto sample = reader->copyNextSample();
      if (!sample || !sample->imageBuffer) break;
      if (index % 25 == 0) blobs.push_back(inputBlob(platform::bgraView(*sample->imageBuffer), manifest));
    }
  }
  if (blobs.empty()) {
    std::fprintf(stderr, "no frames in %s\n", args[1].c_str());
    return 1;
  }

  const std::string graph = compiled + "/" + platform::kCompiledGraphFile;
  const platform::NetFailure failure{"bench", 1, "The model could not be loaded", true};
  const bool bf16 = platform::bf16Hardware() != platform::Bf16Hardware::None;
  Contender plain{"OpenCV plain", platform::loadCpuNet(graph, failure), {}};
  Contender floatConvs{"oneDNN float", cv::dnn::Net(), {}};
  Contender bf16Convs{"oneDNN bf16", cv::dnn::Net(), {}};
  floatConvs.net = platform::loadMattingNet(graph, "The model could not be loaded");
  if (bf16) bf16Convs.net = platform::loadMattingNet(graph, "The model could not be loaded");
  platform::setConvolutionPrecision(floatConvs.net, platform::ConvolutionPrecision::Float);
  // bfloat16 wherever the CPU has it, whatever the tools choose on this one.
  if (bf16) platform::setConvolutionPrecision(bf16Convs.net, platform::ConvolutionPrecision::Bf16);
  std::vector<Contender*> contenders{&plain, &floatConvs};
  if (bf16) contenders.push_back(&bf16Convs);

  auto forward = [&](Contender& c, const cv::Mat& blob) {
    c.net.setInput(blob, manifest.inputName);
    return c.net.forward(manifest.outputName);
  };
  // How much the network itself magnifies a rounding error: with random
  // weights (the stand-in) any change of arithmetic moves the matte far more
  // than with trained ones.
  double nudgeMoves = 0;
  {
    cv::Mat given = forward(plain, blobs[0]).clone();
    cv::Mat nudged = forward(plain, blobs[0] * (1 + 1e-6));
    nudgeMoves = cv::norm(given, nudged, cv::NORM_INF);
  }
  // The first forward sets each network up; it also gives the differences.
  double floatFromPlain = 0;
  LevelDifferences bf16FromFloat;
  std::vector<double> firstMs(contenders.size(), 0);
  std::vector<cv::Mat> floatMattes;
  for (const cv::Mat& blob : blobs) {
    std::vector<cv::Mat> outputs;
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const auto start = Clock::now();
      outputs.push_back(forward(*contenders[i], blob).clone());
      if (firstMs[i] == 0) firstMs[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    floatFromPlain = std::max(floatFromPlain, cv::norm(outputs[0], outputs[1], cv::NORM_INF));
    floatMattes.push_back(matte8(outputs[1]));
    if (bf16) bf16FromFloat.add(floatMattes.back(), matte8(outputs[2]));
  }

  for (int round = 0; round < rounds; ++round) {
    std::vector<Contender*> order = contenders;
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (Contender* c : order) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto start = Clock::now();
      forward(*c, blobs[static_cast<size_t>(round) % blobs.size()]);
      c->milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }

  std::printf("CPU: %s as oneDNN runs it\n", platform::bf16HardwareName(platform::bf16Hardware()));
  std::printf("network %dx%d, %d threads, %zu frames, %d rounds, interleaved\n", manifest.inputWidth,
              manifest.inputHeight, cv::getNumThreads(), blobs.size(), rounds);
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    const Contender* c = contenders[i];
    std::printf("%-13s median %7.1f ms per forward (p10 %.1f, p90 %.1f), %.3f of plain; first %.0f ms\n", c->name,
                median(c->milliseconds), percentile(c->milliseconds, 0.1), percentile(c->milliseconds, 0.9),
                median(c->milliseconds) / median(plain.milliseconds), firstMs[i]);
  }
  std::printf("oneDNN float against plain: max abs difference %.2e\n", floatFromPlain);
  std::printf("conditioning: the input scaled by 1+1e-6 moves the plain output by up to %.2e\n", nudgeMoves);
  if (bf16) {
    std::printf("bf16 against float, 8-bit 1280x720 mattes: mean %.4f levels, p99.9 %d, max %d\n",
                bf16FromFloat.mean(), bf16FromFloat.percentile(0.999), bf16FromFloat.max());
  }
  // The same size of rounding, but only once, on the picture, and all in
  // float: what the network's own magnification makes of it.
  {
    LevelDifferences roundedInput;
    for (std::size_t b = 0; b < blobs.size(); ++b) {
      cv::Mat rounded = blobs[b].clone();
      for (float& v : cv::Mat_<float>(1, static_cast<int>(rounded.total()), rounded.ptr<float>())) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000u;
        std::memcpy(&v, &bits, sizeof bits);
      }
      roundedInput.add(floatMattes[b], matte8(forward(floatConvs, rounded)));
    }
    std::printf("float path with only its input rounded to bfloat16: mean %.4f levels, p99.9 %d, max %d\n",
                roundedInput.mean(), roundedInput.percentile(0.999), roundedInput.max());
  }
  if (!perLayer || !bf16) return 0;

  // Each layer alone in bfloat16: what it moves, and what it saves.
  std::printf("\nlayer (in->out, kernel, output size): float ms, bf16 ms; matte moved: mean, p99.9, max levels\n");
  cv::dnn::Net& net = bf16Convs.net;
  platform::setConvolutionPrecision(net, platform::ConvolutionPrecision::Float);
  auto layerTimes = [&](int repeats) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      forward(bf16Convs, blobs[0]);
      std::vector<double> timings;
      net.getPerfProfile(timings);
      if (times.empty()) times.assign(timings.size(), 1e300);
      for (std::size_t i = 0; i < timings.size(); ++i) {
        times[i] = std::min(times[i], timings[i] * 1000.0 / cv::getTickFrequency());
      }
    }
    return times;
  };
  const std::vector<double> floatTimes = layerTimes(3);
  platform::setConvolutionPrecision(net, platform::ConvolutionPrecision::Bf16);
  const std::vector<double> bf16Times = layerTimes(3);
  platform::setConvolutionPrecision(net, platform::ConvolutionPrecision::Float);
  const std::vector<std::string> names = net.getLayerNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int id = net.getLayerId(names[i]);
    auto layer = net.getLayer(id).dynamicCast<platform::FusingConvolutionLayer>();
    if (!layer) continue;
    const std::size_t timing = static_cast<std::size_t>(id - 1);  // the profile leaves out the input layer
    layer->setPrecision(platform::ConvolutionPrecision::Bf16);
    LevelDifferences moved;
    for (std::size_t b = 0; b < blobs.size(); ++b) moved.add(floatMattes[b], matte8(forward(bf16Convs, blobs[b])));
    layer->setPrecision(platform::ConvolutionPrecision::Float);
    const cv::Mat& w = layer->blobs.empty() ? cv::Mat() : layer->blobs[0];
    std::printf("%-44s %4d->%-4d %dx%d: %7.2f %7.2f; %.4f %d %d\n", names[i].c_str(), w.dims == 4 ? w.size[1] : 0,
                w.dims == 4 ? w.size[0] : 0, w.dims == 4 ? w.size[2] : 0, w.dims == 4 ? w.size[3] : 0,
                floatTimes[timing], bf16Times[timing],
                moved.mean(), moved.percentile(0.999), moved.max());
  }
  // Where the rest goes: the time of each kind of layer, bfloat16 run.
  std::map<std::string, std::pair<double, int>> byType;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int id = net.getLayerId(names[i]);
    auto& [ms, count] = byType[net.getLayer(id)->type];
    ms += bf16Times[static_cast<std::size_t>(id - 1)];
    ++count;
  }
  for (const auto& [type, figures] : byType) {
    std::printf("  %-20s %3d layers %7.1f ms\n", type.c_str(), figures.second, figures.first);
  }
  double floatTotal = 0, bf16Total = 0;
  for (double t : floatTimes) floatTotal += t;
  for (double t : bf16Times) bf16Total += t;
  std::printf("all layers: float %.1f ms, bf16 %.1f ms (minimum of 3 per layer)\n", floatTotal, bf16Total);
  return 0;
}
