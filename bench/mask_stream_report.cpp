// SPDX-License-Identifier: Apache-2.0
// Figures of one figureloom mask stream (the tool's standard output saved to
// a file), so any build of the tool can be scored on any clip from outside:
//
//   mask_stream_report <stream.pgm> [<truth.png> | <truth-dir>] [--split N] [--tiles CxR]
//
// Prints: frames; frames whose mask is empty (no pixel >= 128); mean
// coverage as the presence decision samples it; jitter, the mean over
// consecutive frames of sum|m_t - m_t-1| / sum max(m_t, m_t-1); and with
// truth, the mean IoU at mask >= 128 (a PNG for every frame of a still, or a
// folder of 00000.png, 00001.png, ... one per frame).
// --split N: the same figures again for frames 0..N-1 and for the rest (a
// clip made of two scenes). --tiles CxR: the picture is a grid of C x R
// tiles, one person each; prints how many tiles the last frame's mask
// reaches (at least 2 % of the tile's pixels >= 128).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/coverage_meter.h"

namespace fs = std::filesystem;

namespace {

bool readPgm(std::istream& in, cv::Mat& mask) {
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  if (!(in >> magic >> width >> height >> maxValue) || magic != "P5" || maxValue != 255) return false;
  in.get();  // the single whitespace after the header
  mask.create(height, width, CV_8UC1);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(mask.data), static_cast<std::streamsize>(mask.total())));
}

double sampledCoverage(const cv::Mat& mask) {
  uint64_t sum = 0;
  for (int y = 0; y < mask.rows; ++y) {
    const uint8_t* row = mask.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; x += static_cast<int>(loom::kSampleStride)) sum += row[x];
  }
  const int64_t denominator = loom::coverageDenominator(mask.cols, mask.rows);
  return denominator == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(denominator);
}

double changeBetween(const cv::Mat& previous, const cv::Mat& current) {
  if (previous.size() != current.size()) return 1.0;
  cv::Mat difference, larger;
  cv::absdiff(previous, current, difference);
  cv::max(previous, current, larger);
  const double denominator = cv::sum(larger)[0];
  return denominator == 0 ? 0.0 : cv::sum(difference)[0] / denominator;
}

double intersectionOverUnion(const cv::Mat& mask, const cv::Mat& truth) {
  cv::Mat p = mask >= 128, t = truth >= 128;
  const double united = cv::countNonZero(p | t);
  return united == 0 ? 1.0 : cv::countNonZero(p & t) / united;
}

// The figures of a run of frames.
struct Figures {
  int frames = 0, emptyFrames = 0, scored = 0;
  double coverageSum = 0, jitterSum = 0, iouSum = 0;
  int jitterPairs = 0;
  void print(const char* label) const {
    std::printf("%sframes %d  empty %d  coverage %.4f  jitter %.4f", label, frames, emptyFrames,
                frames ? coverageSum / frames : 0.0, jitterPairs ? jitterSum / jitterPairs : 0.0);
    if (scored) std::printf("  IoU %.4f (%d frames)", iouSum / scored, scored);
  }
};

int tilesReached(const cv::Mat& mask, int columns, int rows) {
  int reached = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const cv::Rect tile(column * mask.cols / columns, row * mask.rows / rows, mask.cols / columns,
                          mask.rows / rows);
      reached += cv::countNonZero(mask(tile) >= 128) >= 0.02 * tile.area();
    }
  }
  return reached;
}

cv::Mat truthFor(const fs::path& truth, int frame) {
  if (truth.empty()) return {};
  if (!fs::is_directory(truth)) return cv::imread(truth.string(), cv::IMREAD_GRAYSCALE);
  char name[32];
  std::snprintf(name, sizeof name, "%05d.png", frame);
  return cv::imread((truth / name).string(), cv::IMREAD_GRAYSCALE);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  int split = -1, tileColumns = 0, tileRows = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--split" && i + 1 < argc) {
      split = std::atoi(argv[++i]);
    } else if (arg == "--tiles" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &tileColumns, &tileRows) != 2) tileColumns = tileRows = 0;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "usage: %s <stream.pgm> [<truth.png> | <truth-dir>] [--split N] [--tiles CxR]\n", argv[0]);
    return 2;
  }
  std::ifstream in(positional[0], std::ios::binary);
  const fs::path truth = positional.size() == 2 ? fs::path(positional[1]) : fs::path();
  cv::Mat mask, previous;
  Figures all, parts[2];
  while (readPgm(in, mask)) {
    Figures& part = parts[split >= 0 && all.frames >= split ? 1 : 0];
    const bool firstOfPart = part.frames == 0;
    for (Figures* figures : {&all, &part}) {
      figures->coverageSum += sampledCoverage(mask);
      figures->emptyFrames += cv::countNonZero(mask >= 128) == 0;
      ++figures->frames;
    }
    if (!previous.empty()) {
      const double change = changeBetween(previous, mask);
      all.jitterSum += change;
      ++all.jitterPairs;
      if (!firstOfPart) {
        part.jitterSum += change;
        ++part.jitterPairs;
      }
    }
    cv::Mat expected = truthFor(truth, all.frames - 1);
    if (!expected.empty() && expected.size() == mask.size()) {
      const double iou = intersectionOverUnion(mask, expected);
      for (Figures* figures : {&all, &part}) {
        figures->iouSum += iou;
        ++figures->scored;
      }
    }
    previous = mask.clone();
  }
  all.print("");
  if (split >= 0) {
    parts[0].print("  | first ");
    parts[1].print("  | then ");
  }
  if (tileColumns > 0 && tileRows > 0 && !previous.empty()) {
    std::printf("  tiles reached %d of %d", tilesReached(previous, tileColumns, tileRows), tileColumns * tileRows);
  }
  std::printf("\n");
  return 0;
}
