// SPDX-License-Identifier: Apache-2.0
// How far two mask streams of the same clip are apart, in 8-bit levels:
// the mean absolute difference over every pixel of every frame, its 99.9th
// percentile and its maximum. Both streams are PGM streams (figureloom) or
// raw frames of the given size (alphaloom); they must hold the same frames.
//
//   stream_difference <a> <b> [<width> <height>]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The next frame's pixels, or false at the end of the stream.
bool nextFrame(std::ifstream& in, int rawWidth, int rawHeight, std::vector<unsigned char>& pixels) {
  long size = static_cast<long>(rawWidth) * rawHeight;
  if (rawWidth == 0) {
    std::string magic;
    long width = 0, height = 0, maxValue = 0;
    if (!(in >> magic >> width >> height >> maxValue) || magic != "P5" || maxValue != 255) return false;
    in.get();  // the one whitespace byte before the pixels
    size = width * height;
  }
  pixels.resize(static_cast<std::size_t>(size));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(pixels.data()), size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <a> <b> [<width> <height>]\n", argv[0]);
    return 2;
  }
  const int width = argc == 5 ? std::atoi(argv[3]) : 0, height = argc == 5 ? std::atoi(argv[4]) : 0;
  std::ifstream a(argv[1], std::ios::binary), b(argv[2], std::ios::binary);
  std::vector<long> histogram(256, 0);
  std::vector<unsigned char> pa, pb;
  long frames = 0;
  while (true) {
    const bool gotA = nextFrame(a, width, height, pa), gotB = nextFrame(b, width, height, pb);
    if (!gotA && !gotB) break;
    if (gotA != gotB || pa.size() != pb.size()) {
      std::printf("the streams differ in frames or sizes at frame %ld\n", frames);
      return 1;
    }
    for (std::size_t i = 0; i < pa.size(); ++i) ++histogram[static_cast<std::size_t>(std::abs(pa[i] - pb[i]))];
    ++frames;
  }
  long count = 0;
  double sum = 0;
  for (int level = 0; level < 256; ++level) {
    count += histogram[static_cast<std::size_t>(level)];
    sum += static_cast<double>(level) * static_cast<double>(histogram[static_cast<std::size_t>(level)]);
  }
  // The smallest level that 99.9 % of the pixels stay within.
  int p999 = -1, max = 0;
  long seen = 0;
  for (int level = 0; level < 256; ++level) {
    const long here = histogram[static_cast<std::size_t>(level)];
    if (here) max = level;
    seen += here;
    if (p999 < 0 && static_cast<double>(seen) >= 0.999 * static_cast<double>(count)) p999 = level;
  }
  if (p999 < 0) p999 = 0;
  std::printf("frames %ld  mean %.4f  p99.9 %d  max %d\n", frames, count ? sum / static_cast<double>(count) : 0.0,
              p999, max);
  return 0;
}
