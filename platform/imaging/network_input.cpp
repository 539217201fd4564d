// SPDX-License-Identifier: Apache-2.0
#include "platform/imaging/network_input.h"

#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "platform/core/widest_vectors.h"

namespace platform {

namespace {

// pixelBytes: 3 (BGR) or 4 (BGRA, the fourth byte unread).
template <int pixelBytes>
LOOM_WIDEST_VECTORS void planarRow(const uint8_t* pixels, int width, float scale, float shift, float* first,
                                   float* second, float* third) {
  // Each channel goes to its own plane. With 4 bytes per pixel, pixel 2 reads bytes 8, 9 and 10,
  // and byte 11 is skipped.
  for (int x = 0; x < width; ++x) {
    first[x] = static_cast<float>(pixels[pixelBytes * x]) * scale + shift;
    second[x] = static_cast<float>(pixels[pixelBytes * x + 1]) * scale + shift;
    third[x] = static_cast<float>(pixels[pixelBytes * x + 2]) * scale + shift;
  }
}

}  // namespace

cv::Mat networkInput(const cv::Mat& image, cv::Size size, float scale, float shift, bool swapFirstAndThird) {
  CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC4);
  cv::Mat resized = image;
  // When the size already matches, resized shares image's data and nothing is copied.
  if (image.size() != size) cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  const int shape[] = {1, 3, size.height, size.width};
  cv::Mat blob(4, shape, CV_32F);
  // The plane size is width times height floats, computed in long.
  const long plane = static_cast<long>(size.width) * size.height;
  float* planes[3] = {blob.ptr<float>(), blob.ptr<float>() + plane, blob.ptr<float>() + 2 * plane};
  // Swapping the plane pointers sends the third channel into plane 0, so BGR becomes RGB without
  // any per-pixel work.
  if (swapFirstAndThird) std::swap(planes[0], planes[2]);
  // The row routine is picked once from the channel count, outside the parallel loop.
  const auto row = resized.channels() == 4 ? planarRow<4> : planarRow<3>;
  // Rows in parallel where the caller lets OpenCV use several threads.
  cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      // Row y starts y times width floats into each plane.
      const long offset = static_cast<long>(y) * size.width;
      row(resized.ptr<uint8_t>(y), size.width, scale, shift, planes[0] + offset, planes[1] + offset,
          planes[2] + offset);
    }
  });
  return blob;
}

}  // namespace platform
