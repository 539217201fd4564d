// SPDX-License-Identifier: Apache-2.0
#include "figureloom/pgm_mask_stream.h"

#include <string>

#include "common/coverage_meter.h"

namespace figureloom {

PgmFrame encodePgmFrame(const platform::PixelBuffer& lockedMask) {
  const size_t width = lockedMask.width();
  const size_t height = lockedMask.height();
  const size_t stride = lockedMask.bytesPerRow();
  const uint8_t* base = lockedMask.baseAddress();

  // The header is nine fixed bytes plus the digits, so 640 and 360 give a 15-byte header followed
  // by 230400 mask bytes.
  std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  PgmFrame frame;
  frame.bytes.resize(header.size() + width * height);
  std::copy(header.begin(), header.end(), frame.bytes.begin());
  uint8_t* out = frame.bytes.data() + header.size();
  // Rows are read at y × stride but written at y × width, so any row padding is dropped. For
  // example, row 2 of a 640-wide mask goes to out + 1280.
  for (size_t y = 0; y < height; ++y) {
    frame.sampledSum += loom::copyRowSampling(base + y * stride, width, out + y * width);
  }
  return frame;
}

}  // namespace figureloom
