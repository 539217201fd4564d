// SPDX-License-Identifier: Apache-2.0
// Each kind of convolution our layers run, in float and in bfloat16, on one
// thread, timed by the thread's CPU time (other processes on a shared
// machine disturb it far less than the clock): the speed-up of bfloat16 on
// this CPU for each shape, which is what decides where the layers use it.
// Cap the instruction set to see another CPU's answer, e.g.
//
//   ONEDNN_MAX_CPU_ISA=AVX512_CORE_BF16 build/bench/layer_precision_speed
//
//   layer_precision_speed [repeats]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "platform/layers/convolution_precision.h"
#include "platform/layers/onednn_convolution.h"
#include "platform/layers/pointwise_bf16.h"
#include "platform/layers/pointwise_convolution.h"

namespace {

double threadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// The fastest of `repeats` calls after one warm-up call.
double fastestMs(const std::function<void()>& call, int repeats) {
  call();
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const double start = threadMilliseconds();
    call();
    best = std::min(best, threadMilliseconds() - start);
  }
  return best;
}

std::vector<float> randomValues(std::size_t count, float scale) {
  std::vector<float> values(count);
  cv::Mat view(1, static_cast<int>(count), CV_32F, values.data());
  cv::randu(view, -scale, scale);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  cv::setNumThreads(1);
  cv::setRNGSeed(5);
  std::printf("CPU: %s as oneDNN runs it; one thread, CPU time, fastest of %d\n",
              platform::bf16HardwareName(platform::bf16Hardware()), repeats);
  if (platform::bf16Hardware() == platform::Bf16Hardware::None) {
    std::printf("bfloat16 would be emulated here: nothing to compare\n");
    return 0;
  }

  // 1x1 convolutions: MobileNet encoders (matting, BodyPix, the selfie
  // networks) and YOLOX's necks, at the sizes the tools run them.
  struct Pointwise {
    int in, out;
    long pixels;
  };
  const Pointwise pointwise[] = {
      {16, 96, 28672},  {24, 144, 28672}, {32, 192, 7168},   {64, 384, 1792},  {96, 576, 1792},
      {144, 24, 28672}, {160, 960, 448},  {320, 1280, 448},  {128, 128, 3807}, {256, 256, 984},
      {512, 512, 984},  {1024, 1024, 250}, {32, 16, 28672},  {64, 64, 23616},
  };
  std::printf("\n1x1: in->out at pixels: float ms, bf16 ms, speed-up\n");
  for (const Pointwise& p : pointwise) {
    const std::vector<float> weights = randomValues(static_cast<std::size_t>(p.in) * p.out, 0.1f);
    const std::vector<float> bias = randomValues(static_cast<std::size_t>(p.out), 0.1f);
    const std::vector<float> input = randomValues(static_cast<std::size_t>(p.in) * p.pixels, 1.f);
    std::vector<float> output(static_cast<std::size_t>(p.out) * p.pixels);
    const platform::ConvolutionActivation relu{platform::ConvolutionActivation::Kind::Relu, 0.f, 0.f};
    const double floatMs = fastestMs(
        [&] {
          platform::pointwiseConvolve(weights.data(), bias.data(), relu, p.in, p.out, input.data(), output.data(), 1,
                                      p.pixels);
        },
        repeats);
    platform::Bf16PointwiseConvolution bf16(weights.data(), bias.data(), relu, p.in, p.out);
    const double bf16Ms = fastestMs([&] { bf16.run(input.data(), output.data(), 1, p.pixels); }, repeats);
    std::printf("%5d->%-5d at %6ld: %8.3f %8.3f  %.2fx%s\n", p.in, p.out, p.pixels, floatMs, bf16Ms, floatMs / bf16Ms,
                platform::bf16PointwisePays(p.in, p.out) ? "  (bf16 in use)" : "");
  }

  // Spatial convolutions on oneDNN's convolution: MODNet's and YOLOX's.
  struct Spatial {
    int in, out, kernel, stride, height, width;
  };
  const Spatial spatial[] = {
      {1280, 96, 5, 1, 16, 28}, {64, 64, 3, 1, 256, 448}, {32, 32, 3, 1, 256, 448},
      {96, 96, 3, 1, 64, 112},  {35, 16, 3, 1, 128, 448}, {32, 64, 3, 2, 96, 160},
      {64, 64, 3, 1, 24, 40},   {128, 128, 3, 1, 12, 20},
  };
  std::printf("\nspatial: in->out kxk/stride at HxW: float ms, bf16 ms, speed-up\n");
  for (const Spatial& c : spatial) {
    platform::ConvolutionShape shape;
    shape.inputChannels = c.in;
    shape.outputChannels = c.out;
    shape.kernelHeight = shape.kernelWidth = c.kernel;
    shape.strideHeight = shape.strideWidth = c.stride;
    shape.padTop = shape.padLeft = shape.padBottom = shape.padRight = c.kernel / 2;
    const int outH = (c.height + 2 * (c.kernel / 2) - c.kernel) / c.stride + 1;
    const int outW = (c.width + 2 * (c.kernel / 2) - c.kernel) / c.stride + 1;
    const std::vector<float> weights =
        randomValues(static_cast<std::size_t>(c.in) * c.out * c.kernel * c.kernel, 0.05f);
    const std::vector<float> bias = randomValues(static_cast<std::size_t>(c.out), 0.1f);
    const std::vector<float> input = randomValues(static_cast<std::size_t>(c.in) * c.height * c.width, 1.f);
    std::vector<float> output(static_cast<std::size_t>(c.out) * outH * outW);
    double ms[2];
    int i = 0;
    for (auto precision : {platform::ConvolutionPrecision::Float, platform::ConvolutionPrecision::Bf16}) {
      platform::OneDnnConvolution convolution(shape, weights.data(), bias.data(), {}, precision, c.height, c.width,
                                              outH, outW);
      ms[i++] = fastestMs([&] { convolution.run(input.data(), output.data(), 1); }, repeats);
    }
    std::printf("%5d->%-5d %dx%d/%d at %4dx%-4d: %8.3f %8.3f  %.2fx\n", c.in, c.out, c.kernel, c.kernel, c.stride,
                c.height, c.width, ms[0], ms[1], ms[0] / ms[1]);
  }
  return 0;
}
