// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_sink.h"
#include "platform/media/media_service.h"
#include "platform/vision/vision_service.h"

namespace figureloom {

inline constexpr int64_t kFrameCap = 1805;

// Frames whose segmentation may start while the current one finishes. The
// engine runs one network at a time; with two frames begun, the next
// network is already waiting when one ends, while this thread still helps
// with the one it waits for (measured: 3 % faster than one frame ahead, for
// one more decoded frame held, about 4 MB at 1280x720).
inline constexpr size_t kFramesSegmentedAhead = 2;

struct Services {
  platform::MediaService& media;
  platform::VisionService& vision;
  loom::ByteSink& out;
  loom::ByteSink& err;
};

// The whole segmentation run: arguments (program name and source video
// path), one PGM mask per decoded frame on out, progress on err, and the
// presence decision at the end. Returns after writing the completion line;
// throws on any failure.
void run(const std::vector<std::string>& arguments, const Services& services);

}  // namespace figureloom
