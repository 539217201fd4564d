// SPDX-License-Identifier: Apache-2.0
#include "platform/layers/onednn_convolution.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include <opencv2/core/utility.hpp>

#include "platform/layers/bilinear_resize_layer.h"
#include "platform/layers/channel_interleave.h"
#include "platform/layers/onednn_thread_context.h"

namespace platform {

namespace {

using dims = dnnl::memory::dims;
using dim = dnnl::memory::dim;
using tag = dnnl::memory::format_tag;
using data_type = dnnl::memory::data_type;

// A band's input and output rows together: small enough to stay in a core's
// cache between the layout conversions and the convolution, large enough
// that the rows read twice at band edges and the per-call overhead stay
// small (measured on the matting network's layers: 2 MiB was as fast as a
// whole-tensor call on one thread, 512 KiB up to a third slower).
constexpr std::size_t kBandBytes = 2u << 20;
// Bands per pool thread at least, so that a thread slowed by another
// process hands its share to the others.
constexpr int kMinBandsPerThread = 4;
constexpr std::size_t kAlignment = 64;

std::size_t aligned(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

dims weightDims(const ConvolutionShape& s) {
  if (s.groups > 1) {
    return {s.groups, s.outputChannels / s.groups, s.inputChannels / s.groups, s.kernelHeight, s.kernelWidth};
  }
  return {s.outputChannels, s.inputChannels, s.kernelHeight, s.kernelWidth};
}

// Rows [first, first + rows) of a planar tensor of `height` rows, in place.
dnnl::memory::desc planarRows(int channels, int rows, int width, int height) {
  const dim plane = static_cast<dim>(height) * width;
  return dnnl::memory::desc({1, channels, rows, width}, data_type::f32, dims{channels * plane, plane, width, 1});
}

// Where a band of output rows reads: its input rows, and the rows of
// padding above and below them that fall outside the tensor.
struct BandGeometry {
  int inputRows, outputRows, padTop, padBottom;
  bool operator==(const BandGeometry&) const = default;
};

// The primitives for one band geometry: several bands of a tensor share one.
struct BandPlan {
  int inputRows, outputRows, padTop, padBottom;
  dnnl::convolution_forward convolution;
  dnnl::reorder toPreferred, toPlanar;
  dnnl::memory::desc planarInput, planarOutput, preferredInput, preferredOutput, preferredWeights;
  dnnl::memory weights;
  std::size_t inputBytes, outputBytes, scratchpadBytes;
  // Where the convolution asks for pixel-interleaved data, our own
  // conversions take the place of the reorders (channel_interleave.h).
  bool interleaveInput = false, deinterleaveOutput = false;
};

struct Band {
  int firstOutputRow;
  // Where a band of a padded plan would start reading: above the tensor
  // for the first bands of a convolution padded above.
  int firstInputRow;
  // The rows it writes: fewer than the plan's at the foot of the tensor,
  // where a padded plan's last band computes rows that are then dropped.
  int outputRows;
  const BandPlan* plan;
};

}  // namespace

struct OneDnnConvolution::Primitives {
  dnnl::memory bias;
  std::vector<std::unique_ptr<BandPlan>> plans;
  std::vector<std::pair<dnnl::memory::desc, dnnl::memory>> weightsByLayout;
  std::vector<Band> bands;
};

namespace {

dnnl::convolution_forward::primitive_desc describe(const ConvolutionShape& s, const ConvolutionActivation& activation,
                                                   ConvolutionPrecision precision, const dims& input,
                                                   const dims& output, int padTop, int padBottom) {
  dnnl::post_ops postOps;
  if (activation.kind == ConvolutionActivation::Kind::Relu) {
    postOps.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, activation.alpha, 0.f);
  } else if (activation.kind == ConvolutionActivation::Kind::Clip) {
    postOps.append_eltwise(1.f, dnnl::algorithm::eltwise_clip, activation.alpha, activation.beta);
  }
  dnnl::primitive_attr attributes;
  attributes.set_post_ops(postOps);
  // Bands run at the same time on several threads; each brings its own.
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  // In bfloat16 the products take 16-bit inputs and weights and add up in
  // float; the output stays float, so the next layer reads no value rounded
  // twice and nothing outside the convolution sees a 16-bit number.
  // Grouped convolutions stay in float: they are bound by memory, and
  // oneDNN's bfloat16 depthwise kernels round more than the products.
  const bool bf16 = precision == ConvolutionPrecision::Bf16 && s.groups == 1;
  const data_type operands = bf16 ? data_type::bf16 : data_type::f32;
  auto with = [&](dnnl::algorithm algorithm) {
    dnnl::convolution_forward::desc d(
        dnnl::prop_kind::forward_inference, algorithm, {input, operands, tag::any},
        {weightDims(s), operands, tag::any}, {{s.outputChannels}, data_type::f32, tag::x},
        {output, data_type::f32, tag::any}, {s.strideHeight, s.strideWidth},
        {s.dilationHeight - 1, s.dilationWidth - 1}, {padTop, s.padLeft}, {padBottom, s.padRight});
    return dnnl::convolution_forward::primitive_desc(d, attributes, oneDnnEngine());
  };
  // Winograd F(4x4, 3x3) needs a quarter of the multiplications of a direct
  // 3x3 convolution (over the matting network: about a tenth less CPU time,
  // and the matte stays within 5e-6 of OpenCV's). oneDNN has it on x86 only
  // with AVX-512 and refuses it elsewhere, and in float only.
  if (!bf16 && s.groups == 1 && s.kernelHeight == 3 && s.kernelWidth == 3 && s.strideHeight == 1 && s.strideWidth == 1 &&
      s.dilationHeight == 1 && s.dilationWidth == 1) {
    try {
      return with(dnnl::algorithm::convolution_winograd);
    } catch (const dnnl::error&) {
    }
  }
  return with(dnnl::algorithm::convolution_direct);
}

// The primitives for bands of `inputRows` and `outputRows` rows and the
// given vertical padding; the weights in the layout they ask for come
// after (weightsFor).
std::unique_ptr<BandPlan> makePlan(const ConvolutionShape& s, const ConvolutionActivation& activation,
                                   ConvolutionPrecision precision, int inputHeight, int inputWidth, int outputHeight,
                                   int outputWidth, const BandGeometry& band) {
  const dnnl::engine& engine = oneDnnEngine();
  auto plan = std::make_unique<BandPlan>();
  plan->inputRows = band.inputRows;
  plan->outputRows = band.outputRows;
  plan->padTop = band.padTop;
  plan->padBottom = band.padBottom;
  const dnnl::convolution_forward::primitive_desc description =
      describe(s, activation, precision, {1, s.inputChannels, band.inputRows, inputWidth},
               {1, s.outputChannels, band.outputRows, outputWidth}, band.padTop, band.padBottom);
  plan->convolution = dnnl::convolution_forward(description);
  plan->planarInput = planarRows(s.inputChannels, band.inputRows, inputWidth, inputHeight);
  plan->planarOutput = planarRows(s.outputChannels, band.outputRows, outputWidth, outputHeight);
  plan->preferredInput = description.src_desc();
  plan->preferredOutput = description.dst_desc();
  plan->preferredWeights = description.weights_desc();
  // The interleaved layout, dense: all channels of a pixel side by side.
  auto interleaved = [](const dnnl::memory::desc& preferred, int channels, int rows, int width) {
    return preferred == dnnl::memory::desc({1, channels, rows, width}, preferred.data_type(), tag::acdb);
  };
  const bool bf16Input = plan->preferredInput.data_type() == data_type::bf16;
  plan->interleaveInput = interleaved(plan->preferredInput, s.inputChannels, band.inputRows, inputWidth) &&
                          (bf16Input ? bf16ChannelInterleavingAvailable() : channelInterleavingAvailable());
  plan->deinterleaveOutput = interleaved(plan->preferredOutput, s.outputChannels, band.outputRows, outputWidth) &&
                             plan->preferredOutput.data_type() == data_type::f32 && channelInterleavingAvailable();
  // A reorder is made only where it runs: each one's code is generated
  // while the network loads.
  if (!plan->interleaveInput) {
    plan->toPreferred =
        dnnl::reorder(dnnl::reorder::primitive_desc(engine, plan->planarInput, engine, plan->preferredInput));
  }
  if (!plan->deinterleaveOutput) {
    plan->toPlanar =
        dnnl::reorder(dnnl::reorder::primitive_desc(engine, plan->preferredOutput, engine, plan->planarOutput));
  }
  plan->inputBytes = aligned(plan->preferredInput.get_size());
  plan->outputBytes = aligned(plan->preferredOutput.get_size());
  plan->scratchpadBytes = aligned(description.scratchpad_desc().get_size());
  return plan;
}

// The weights in the plan's layout: converted once per layout, shared by
// the plans that agree.
dnnl::memory weightsFor(const BandPlan& plan, const ConvolutionShape& s, const float* weights,
                        std::vector<std::pair<dnnl::memory::desc, dnnl::memory>>& weightsByLayout) {
  for (const auto& [layout, memory] : weightsByLayout) {
    if (layout == plan.preferredWeights) return memory;
  }
  const dnnl::engine& engine = oneDnnEngine();
  const dnnl::memory::desc given(weightDims(s), data_type::f32, s.groups > 1 ? tag::goihw : tag::oihw);
  dnnl::memory source(given, engine, const_cast<float*>(weights));
  dnnl::memory converted(plan.preferredWeights, engine);
  dnnl::stream& stream = OneDnnThreadContext::current().stream();
  dnnl::reorder(source, converted).execute(stream, source, converted);
  stream.wait();
  weightsByLayout.emplace_back(plan.preferredWeights, converted);
  return converted;
}

// A band's input rows of every part, as the convolution reads them; rows
// outside the tensor are the padding, zeros.
void convertBandInput(const BandPlan& plan, const Band& band, const std::vector<OneDnnConvolution::InputPart>& parts,
                      std::size_t image, int inputHeight, int inputWidth, std::byte* preferred) {
  const bool bf16 = plan.preferredInput.data_type() == data_type::bf16;
  const std::size_t valueBytes = bf16 ? sizeof(std::uint16_t) : sizeof(float);
  std::size_t pixelStride = 0;
  for (const auto& part : parts) pixelStride += static_cast<std::size_t>(part.channels);
  const std::size_t rowBytes = pixelStride * static_cast<std::size_t>(inputWidth) * valueBytes;
  const int from = std::max(0, band.firstInputRow);
  const int to = std::min(inputHeight, band.firstInputRow + plan.inputRows);
  const int above = from - band.firstInputRow;
  std::memset(preferred, 0, static_cast<std::size_t>(above) * rowBytes);
  const int below = plan.inputRows - above - std::max(0, to - from);
  std::memset(preferred + static_cast<std::size_t>(plan.inputRows - below) * rowBytes, 0,
              static_cast<std::size_t>(below) * rowBytes);
  if (to <= from) return;

  std::byte* inside = preferred + static_cast<std::size_t>(above) * rowBytes;
  auto interleave = [&](const float* planar, std::size_t planeStride, int channels, std::size_t pixels,
                        std::size_t firstPixel, std::size_t firstChannel) {
    const std::size_t offset = firstPixel * pixelStride + firstChannel;
    if (bf16) {
      interleaveChannelsToBf16(planar, planeStride, channels, pixels, reinterpret_cast<std::uint16_t*>(inside) + offset,
                               pixelStride);
    } else {
      interleaveChannels(planar, planeStride, channels, pixels, reinterpret_cast<float*>(inside) + offset,
                         pixelStride);
    }
  };
  const std::size_t plane = static_cast<std::size_t>(inputHeight) * inputWidth;
  std::size_t firstChannel = 0;
  for (const auto& part : parts) {
    if (part.doubled) {
      // Row by row, 16 channels at a time: the doubled rows are made in a
      // buffer that stays in the core's cache until they are interleaved.
      const int height = inputHeight / 2, width = inputWidth / 2;
      const std::size_t sourcePlane = static_cast<std::size_t>(height) * width;
      const float* source = part.data + image * static_cast<std::size_t>(part.channels) * sourcePlane;
      thread_local std::vector<float> rows, blended;
      rows.resize(16 * static_cast<std::size_t>(inputWidth));
      blended.resize(static_cast<std::size_t>(width));
      for (int first = 0; first < part.channels; first += 16) {
        const int group = std::min(16, part.channels - first);
        for (int row = from; row < to; ++row) {
          for (int c = 0; c < group; ++c) {
            doubledPlaneRow(source + static_cast<std::size_t>(first + c) * sourcePlane, height, width, row,
                            rows.data() + static_cast<std::size_t>(c) * inputWidth, blended.data());
          }
          interleave(rows.data(), static_cast<std::size_t>(inputWidth), group, static_cast<std::size_t>(inputWidth),
                     static_cast<std::size_t>(row - from) * inputWidth, firstChannel + static_cast<std::size_t>(first));
        }
      }
    } else {
      const float* rows = part.data + image * static_cast<std::size_t>(part.channels) * plane +
                          static_cast<std::size_t>(from) * inputWidth;
      interleave(rows, plane, part.channels, static_cast<std::size_t>(to - from) * inputWidth, 0, firstChannel);
    }
    firstChannel += static_cast<std::size_t>(part.channels);
  }
}

// image: which of the batch's images the band is of.
void runBand(const Band& band, const ConvolutionShape& shape, const dnnl::memory& bias,
             const std::vector<OneDnnConvolution::InputPart>& parts, std::size_t image, int inputHeight,
             int inputWidth, float* output, int outputHeight, int outputWidth) {
  const BandPlan& plan = *band.plan;
  const dnnl::engine& engine = oneDnnEngine();
  OneDnnThreadContext& context = OneDnnThreadContext::current();
  std::byte* scratch = context.scratch(plan.inputBytes + plan.outputBytes + plan.scratchpadBytes);
  dnnl::memory preferredInput(plan.preferredInput, engine, scratch);
  dnnl::memory preferredOutput(plan.preferredOutput, engine, scratch + plan.inputBytes);
  std::unordered_map<int, dnnl::memory> arguments{{DNNL_ARG_SRC, preferredInput},
                                                  {DNNL_ARG_WEIGHTS, plan.weights},
                                                  {DNNL_ARG_BIAS, bias},
                                                  {DNNL_ARG_DST, preferredOutput}};
  if (plan.scratchpadBytes > 0) {
    arguments.emplace(DNNL_ARG_SCRATCHPAD,
                      dnnl::memory({{static_cast<dim>(plan.scratchpadBytes)}, data_type::u8, tag::x}, engine,
                                   scratch + plan.inputBytes + plan.outputBytes));
  }
  dnnl::stream& stream = context.stream();
  if (plan.interleaveInput) {
    convertBandInput(plan, band, parts, image, inputHeight, inputWidth, scratch);
  } else {
    // One part here: run joins several before it comes to a reorder.
    const std::size_t plane = static_cast<std::size_t>(inputHeight) * inputWidth;
    const float* rows = parts[0].data + image * static_cast<std::size_t>(shape.inputChannels) * plane +
                        static_cast<std::size_t>(band.firstInputRow) * inputWidth;
    dnnl::memory planarInput(plan.planarInput, engine, const_cast<float*>(rows));
    plan.toPreferred.execute(stream, planarInput, preferredInput);
  }
  plan.convolution.execute(stream, arguments);
  float* outputRows = output + static_cast<std::size_t>(band.firstOutputRow) * outputWidth;
  if (plan.deinterleaveOutput) {
    stream.wait();  // the convolution's output is read next
    deinterleaveChannels(reinterpret_cast<const float*>(scratch + plan.inputBytes), shape.outputChannels,
                         static_cast<std::size_t>(band.outputRows) * outputWidth, outputRows,
                         static_cast<std::size_t>(outputHeight) * outputWidth);
  } else {
    dnnl::memory planarOutput(plan.planarOutput, engine, outputRows);
    plan.toPlanar.execute(stream, preferredOutput, planarOutput);
  }
  stream.wait();
}

}  // namespace

OneDnnConvolution::OneDnnConvolution(const ConvolutionShape& shape, const float* weights, const float* bias,
                                     const ConvolutionActivation& activation, ConvolutionPrecision precision,
                                     int inputHeight, int inputWidth, int outputHeight, int outputWidth)
    : shape_(shape),
      inputHeight_(inputHeight),
      inputWidth_(inputWidth),
      outputHeight_(outputHeight),
      outputWidth_(outputWidth),
      primitives_(std::make_unique<Primitives>()) {
  OneDnnThreadContext::current();  // primitives are sized for the thread count they are made under
  primitives_->bias = dnnl::memory({{shape.outputChannels}, data_type::f32, tag::x}, oneDnnEngine());
  std::memcpy(primitives_->bias.get_data_handle(), bias,
              sizeof(float) * static_cast<std::size_t>(shape.outputChannels));

  const std::size_t rowBytes =
      sizeof(float) * (static_cast<std::size_t>(shape.inputChannels) * inputWidth * shape.strideHeight +
                       static_cast<std::size_t>(shape.outputChannels) * outputWidth);
  const int minBands = kMinBandsPerThread * std::max(1, cv::getNumThreads());
  int rows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / rowBytes));
  rows = std::max(1, std::min(rows, (outputHeight + minBands - 1) / minBands));

  const int reach = (shape.kernelHeight - 1) * shape.dilationHeight + 1;
  auto make = [&](const BandGeometry& geometry) {
    std::unique_ptr<BandPlan> plan =
        makePlan(shape, activation, precision, inputHeight, inputWidth, outputHeight, outputWidth, geometry);
    plan->weights = weightsFor(*plan, shape, weights, primitives_->weightsByLayout);
    return plan;
  };
  // Where the convolution reads and writes the interleaved layout, which
  // our conversions fill, one plan serves every band: the padding rows are
  // written as zeros like the rest of the band's input, and the last band's
  // rows past the tensor are computed and dropped. oneDNN generates each
  // plan's code while the network loads (a few milliseconds, and memory
  // touched for the first time), so one plan instead of three for the
  // edges and the middle shortens the start.
  const BandGeometry padded{(rows - 1) * shape.strideHeight + reach, rows, 0, 0};
  std::unique_ptr<BandPlan> uniform = make(padded);
  if (uniform->interleaveInput && uniform->deinterleaveOutput) {
    for (int first = 0; first < outputHeight; first += rows) {
      primitives_->bands.push_back(
          {first, first * shape.strideHeight - shape.padTop, std::min(rows, outputHeight - first), uniform.get()});
    }
    primitives_->plans.push_back(std::move(uniform));
    return;
  }

  // Otherwise oneDNN's reorders convert the bands, which read only rows of
  // the tensor: the bands at the edges have plans of their own, with the
  // padding inside the convolution.
  std::vector<BandGeometry> geometries{padded};  // each once, in the order first met
  std::vector<std::unique_ptr<BandPlan>> plans;
  plans.push_back(std::move(uniform));
  std::vector<std::pair<int, int>> bands;  // first output row, first input row
  std::vector<std::size_t> geometryOfBand;
  for (int first = 0; first < outputHeight; first += rows) {
    const int last = std::min(outputHeight, first + rows);  // exclusive
    // The input rows this band reads, before clipping to the tensor: what
    // falls outside is the band's own padding.
    const int from = first * shape.strideHeight - shape.padTop;
    const int to = (last - 1) * shape.strideHeight - shape.padTop + reach;
    const int clippedFrom = std::max(0, from), clippedTo = std::min(inputHeight, to);
    const BandGeometry geometry{clippedTo - clippedFrom, last - first, clippedFrom - from, to - clippedTo};
    auto known = std::find(geometries.begin(), geometries.end(), geometry);
    geometryOfBand.push_back(static_cast<std::size_t>(known - geometries.begin()));
    if (known == geometries.end()) geometries.push_back(geometry);
    bands.emplace_back(first, clippedFrom);
  }
  // The edges' plans (up to two more) are made on the thread pool at once.
  plans.resize(geometries.size());
  std::vector<std::exception_ptr> failures(geometries.size());
  cv::parallel_for_(cv::Range(1, static_cast<int>(geometries.size())), [&](const cv::Range& range) {
    OneDnnThreadContext::current();  // sized for one thread, as where they run
    for (int i = range.start; i < range.end; ++i) {
      try {
        plans[static_cast<std::size_t>(i)] = makePlan(shape, activation, precision, inputHeight, inputWidth,
                                                      outputHeight, outputWidth, geometries[static_cast<std::size_t>(i)]);
      } catch (...) {
        failures[static_cast<std::size_t>(i)] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::size_t i = 1; i < plans.size(); ++i) {
    plans[i]->weights = weightsFor(*plans[i], shape, weights, primitives_->weightsByLayout);
  }
  primitives_->plans = std::move(plans);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const BandPlan* plan = primitives_->plans[geometryOfBand[b]].get();
    primitives_->bands.push_back({bands[b].first, bands[b].second, plan->outputRows, plan});
  }
}

OneDnnConvolution::~OneDnnConvolution() = default;

int OneDnnConvolution::bandCount() const { return static_cast<int>(primitives_->bands.size()); }

bool OneDnnConvolution::readsInputParts() const {
  return std::all_of(primitives_->plans.begin(), primitives_->plans.end(),
                     [](const std::unique_ptr<BandPlan>& plan) { return plan->interleaveInput; });
}

void OneDnnConvolution::run(const float* input, float* output, int batch) const {
  run(std::vector<InputPart>{{input, shape_.inputChannels}}, output, batch);
}

void OneDnnConvolution::run(const std::vector<InputPart>& input, float* output, int batch) const {
  const std::size_t outputImage = static_cast<std::size_t>(shape_.outputChannels) * outputHeight_ * outputWidth_;
  const int perImage = bandCount();
  cv::parallel_for_(
      cv::Range(0, batch * perImage),
      [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
          const std::size_t image = static_cast<std::size_t>(i / perImage);
          runBand(primitives_->bands[static_cast<std::size_t>(i % perImage)], shape_, primitives_->bias, input,
                  image, inputHeight_, inputWidth_, output + image * outputImage, outputHeight_,
                  outputWidth_);
        }
      },
      batch * perImage);
}

}  // namespace platform
