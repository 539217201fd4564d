// SPDX-License-Identifier: Apache-2.0
#include "bench/layer_times.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace loombench {

namespace {

// A layer's kind, and for a convolution its kernel from the weights' shape
// [out, in / groups, kh, kw]: one input channel a filter is depthwise.
std::string kindOf(const cv::dnn::Layer& layer) {
  // The kind starts as the layer's type string and gains a kernel suffix only for convolutions
  // whose first blob is a 4-D weight tensor; any other layer keeps its bare type.
  std::string kind = layer.type;
  if (kind == "Convolution" && !layer.blobs.empty() && layer.blobs[0].dims == 4) {
    const cv::Mat& w = layer.blobs[0];
    char shape[64];
    // Weights of shape 32x1x3x3 give "Convolution 3x3 depthwise", and 64x32x1x1 gives "Convolution
    // 1x1".
    std::snprintf(shape, sizeof shape, " %dx%d%s", w.size[2], w.size[3], w.size[1] == 1 ? " depthwise" : "");
    kind += shape;
  }
  return kind;
}

}  // namespace

void printLayerTimes(cv::dnn::Net& net, std::size_t slowest) {
  std::vector<double> ticks;
  // ticks gets one entry per layer of the last forward, in cv::getTickCount units; 1000 /
  // getTickFrequency turns a count into milliseconds, so 2e6 ticks at 1e9 Hz is 2 ms.
  net.getPerfProfile(ticks);
  const double msPerTick = 1000.0 / cv::getTickFrequency();
  const std::vector<std::string> names = net.getLayerNames();
  std::map<std::string, double> byKind;
  std::vector<std::pair<double, std::string>> byLayer;
  double total = 0;
  // Stops at the shorter of the two lists, pairing the i-th time with the i-th layer name.
  for (std::size_t i = 0; i < ticks.size() && i < names.size(); ++i) {
    const std::string kind = kindOf(*net.getLayer(names[i]));
    const double ms = ticks[i] * msPerTick;
    // std::map keeps the kinds sorted by name, so the per-kind table prints alphabetically, not by
    // time.
    byKind[kind] += ms;
    byLayer.emplace_back(ms, kind + " " + names[i]);
    total += ms;
  }
  std::printf("  layer times of one forward, %.1f ms in all:\n", total);
  for (const auto& [kind, ms] : byKind) std::printf("    %-28s %7.2f ms %5.1f%%\n", kind.c_str(), ms, 100 * ms / total);
  // Reverse iterators sort the pairs descending, by milliseconds first and equal times by label,
  // so the slowest layers print first.
  std::sort(byLayer.rbegin(), byLayer.rend());
  for (std::size_t i = 0; i < byLayer.size() && i < slowest; ++i) {
    std::printf("    %7.2f ms  %s\n", byLayer[i].first, byLayer[i].second.c_str());
  }
}

}  // namespace loombench
