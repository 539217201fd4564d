// SPDX-License-Identifier: Apache-2.0
#include "figureloom/person_segmenter.h"

#include "figureloom/errors.h"

namespace figureloom {

PersonSegmenter::PersonSegmenter(platform::VisionService& vision)
    : handler_(vision.makeSequenceRequestHandler()) {}

std::unique_ptr<platform::BegunFrame> PersonSegmenter::begin(const platform::PixelBuffer& frame,
                                                             platform::DisplayRotation rotation) {
  return handler_->begin(frame, rotation);
}

platform::PixelBuffer PersonSegmenter::segment(std::unique_ptr<platform::BegunFrame> frame) {
  // perform takes an array of requests; this one holds just request_, whose results it fills.
  platform::PersonSegmentationRequest* requests[] = {&request_};
  handler_->perform(requests, std::move(frame));
  // No results, an empty list, or a first observation without pixels all mean no mask. Clearing
  // before the throw leaves the request empty on both exits.
  if (!request_.results || request_.results->empty() || !request_.results->front().pixelBuffer) {
    request_.results.reset();
    throw toolError(kNoMask);
  }
  // The mask is taken out before the reset below, which would leave nothing to read.
  platform::PixelBuffer mask = *request_.results->front().pixelBuffer;
  request_.results.reset();  // nothing of this frame outlives it
  return mask;
}

std::function<std::unique_ptr<platform::BegunFrame>(const platform::Sample&)> beginSegmentation(
    PersonSegmenter& segmenter) {
  // The lambda captures segmenter by reference, so it must not outlive it. A null result becomes
  // kNoFrameImage when run reaches that frame.
  return [&segmenter](const platform::Sample& sample) -> std::unique_ptr<platform::BegunFrame> {
    if (!sample.imageBuffer) return nullptr;
    return segmenter.begin(*sample.imageBuffer, sample.displayRotation);
  };
}

}  // namespace figureloom
