// SPDX-License-Identifier: Apache-2.0
#include "common/person_progress.h"

#include <charconv>
#include <string_view>
#include <cmath>
#include <cstdio>

namespace loom {

namespace {

// The frame count of {"frames":N} or {"frames":N,"complete":true}, whole
// lines as status_lines writes them.
std::optional<int64_t> framesOf(std::string_view line, std::string_view ending) {
  constexpr std::string_view kStart = "{\"frames\":";
  // The length check also keeps the substr below from underflowing when the line is shorter than
  // prefix and ending together.
  if (line.substr(0, kStart.size()) != kStart || line.size() < kStart.size() + ending.size()) return std::nullopt;
  if (line.substr(line.size() - ending.size()) != ending) return std::nullopt;
  std::string_view digits = line.substr(kStart.size(), line.size() - kStart.size() - ending.size());
  int64_t frames = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frames);
  // The end check matters: a completion line also ends in "}\n", and with that ending its digits
  // are "5,\"complete\":true", which parses 5 but stops early and is refused. An empty number or a
  // value beyond int64_t is refused as well.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return frames;
}

std::string duration(double seconds) {
  // Rounded to whole seconds first: 3725 s gives 1:02:05, 65 s gives 1:05.
  long total = std::lround(seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::string personProgressText(const std::string& tool, int64_t framesDone, std::optional<int64_t> framesExpected,
                               double framesPerSecond) {
  // A container that undercounts its frames gives no total rather than a wrong one.
  bool knownTotal = framesExpected && *framesExpected >= framesDone;
  std::string text = tool + ": " + std::to_string(framesDone);
  if (knownTotal) text += " of " + std::to_string(*framesExpected);
  text += framesDone == 1 ? " frame" : " frames";
  // A rate of 0 (no time measured yet) or one that is not finite leaves out both the rate and the
  // time left.
  if (framesPerSecond > 0 && std::isfinite(framesPerSecond)) {
    char rate[32];
    std::snprintf(rate, sizeof rate, ", %.1f frames/s", framesPerSecond);
    text += rate;
    if (knownTotal && framesDone < *framesExpected) {
      // 900 expected, 150 done at 25 frames/s: 750 / 25 = 30 s, shown as "0:30 left".
      text += ", " + duration(static_cast<double>(*framesExpected - framesDone) / framesPerSecond) + " left";
    }
  }
  return text;
}

PersonProgressSink::PersonProgressSink(ByteSink& terminal, std::string tool, std::optional<int64_t> framesExpected,
                                       Clock clock)
    : terminal_(terminal), tool_(std::move(tool)), framesExpected_(framesExpected), clock_(std::move(clock)),
      start_(clock_()) {}

void PersonProgressSink::write(const uint8_t* bytes, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(bytes), size);
  // Progress lines are swallowed: the terminal gets only the in-place line, never the JSON.
  if (std::optional<int64_t> frames = framesOf(line, "}\n")) {
    showProgress(*frames);
    return;
  }
  // The completion line first brings the shown count up to date, then ends the line and is written
  // as is; an error line only ends the line and is written.
  if (std::optional<int64_t> frames = framesOf(line, ",\"complete\":true}\n")) showProgress(*frames);
  endProgressLine();
  terminal_.write(bytes, size);
}

void PersonProgressSink::showProgress(int64_t framesDone) {
  auto now = clock_();
  // The first progress line fixes the point from which later rates are measured.
  if (!firstProgress_) firstProgress_.emplace(framesDone, now);
  // Until a second line arrives, the first frames' time includes the start.
  auto [sinceFrames, since] = framesDone > firstProgress_->first ? *firstProgress_ : std::pair{int64_t{0}, start_};
  double seconds = std::chrono::duration<double>(now - since).count();
  double rate = seconds > 0 ? static_cast<double>(framesDone - sinceFrames) / seconds : 0.0;

  std::string text = personProgressText(tool_, framesDone, framesExpected_, rate);
  size_t length = text.size();
  // Blanks over what a longer earlier line left behind.
  if (length < shownLength_) text.append(shownLength_ - length, ' ');
  // The carriage return goes back to the start of the line with no line feed, so the next update
  // overwrites this one.
  terminal_.write("\r" + text);
  shownLength_ = length;
  lineOpen_ = true;
}

void PersonProgressSink::endProgressLine() {
  // Writes a line feed only while a progress line is open, so an error before any progress gets no
  // blank line above it.
  if (!lineOpen_) return;
  lineOpen_ = false;
  shownLength_ = 0;
  terminal_.write("\n");
}

}  // namespace loom
