// SPDX-License-Identifier: Apache-2.0
// Standard error as a person at a terminal sees it: the status lines a host
// reads, shown as one progress line updated in place.
#include <gtest/gtest.h>

#include <chrono>

#include "common/person_progress.h"
#include "common/status_lines.h"
#include "common/tool_error.h"
#include "tests/support/fakes.h"

namespace {

using namespace std::chrono_literals;

TEST(PersonProgress, Text) {
  // Each case works out time left as remaining frames over rate: 750 left at 25 frames/s is 0:30,
  // and 90000 left at 10 frames/s is 9000 s, shown as 2:30:00. A finished count, a missing total
  // or a total below the count drops the time left, and a zero rate drops the rate.
  struct Case { int64_t done; std::optional<int64_t> expected; double rate; std::string text; };
  const Case cases[] = {
      {150, 900, 25.0, "figureloom: 150 of 900 frames, 25.0 frames/s, 0:30 left"},
      {15, 90015, 10.0, "figureloom: 15 of 90015 frames, 10.0 frames/s, 2:30:00 left"},
      {900, 900, 24.64, "figureloom: 900 of 900 frames, 24.6 frames/s"},
      {150, std::nullopt, 24.64, "figureloom: 150 frames, 24.6 frames/s"},
      // A container that undercounts gives no total.
      {150, 100, 30.0, "figureloom: 150 frames, 30.0 frames/s"},
      {1, std::nullopt, 0.0, "figureloom: 1 frame"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loom::personProgressText("figureloom", c.done, c.expected, c.rate), c.text) << c.text;
  }
}

// A clock that a test moves on.
struct ManualClock {
  // The lambda below captures this object, so the clock must outlive any sink that holds that
  // function.
  std::chrono::steady_clock::time_point now{};
  loom::PersonProgressSink::Clock function() {
    return [this] { return now; };
  }
};

TEST(PersonProgress, LineUpdatedInPlaceThenTheCompletionLine) {
  loomtest::MemorySink terminal;
  ManualClock clock;
  // The first line is 15 frames in 3 s, so 5.0 frames/s with 25 frames left taking 0:05. The next
  // line is 15 more frames in 1 s, so 15.0. The completion counts 25 frames since the first line
  // over 1.5 s, so 16.7, and pads with spaces to blank the longer line before it. The completion
  // status line follows.
  loom::PersonProgressSink sink(terminal, "figureloom", 40, clock.function());
  clock.now += 3s;  // starting up: counted for the first line only
  loom::writeProgress(sink, 15);
  clock.now += 1s;
  loom::writeProgress(sink, 30);
  clock.now += 500ms;
  loom::writeCompletion(sink, 40);
  EXPECT_EQ(terminal.data,
            "\rfigureloom: 15 of 40 frames, 5.0 frames/s, 0:05 left"
            "\rfigureloom: 30 of 40 frames, 15.0 frames/s, 0:01 left"
            "\rfigureloom: 40 of 40 frames, 16.7 frames/s           \n"
            "{\"frames\":40,\"complete\":true}\n");
}

TEST(PersonProgress, ErrorLineEndsTheProgressLine) {
  const loom::ToolError error("Quillmere", 8, "No clear person was detected.");
  ManualClock clock;
  {
    loomtest::MemorySink terminal;
    loom::PersonProgressSink sink(terminal, "alphaloom", std::nullopt, clock.function());
    clock.now += 2s;
    // 7.5 frames/s is 15 frames over 2 s. With no total there is no time left, and the failure
    // first ends the open line with a newline.
    loom::writeProgress(sink, 15);
    loom::reportFailure(sink, error);
    EXPECT_EQ(terminal.data, "\ralphaloom: 15 frames, 7.5 frames/s\nNo clear person was detected.\n");
  }
  {
    loomtest::MemorySink terminal;
    loom::PersonProgressSink sink(terminal, "alphaloom", std::nullopt, clock.function());
    // With no progress line open, the message is written with no leading newline.
    loom::reportFailure(sink, error);
    EXPECT_EQ(terminal.data, "No clear person was detected.\n");
  }
}

}  // namespace
