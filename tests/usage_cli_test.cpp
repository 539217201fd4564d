// SPDX-License-Identifier: Apache-2.0
// --help and --version of the built tools, and the argument lists around
// them that must still reach the tools as runs.
#include <gtest/gtest.h>

#include "alphaloom/manual.h"
#include "common/manual_sections.h"
#include "common/manual_text.h"
#include "figureloom/manual.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

using loomtest::ProcessResult;
using loomtest::runProcess;
using loomtest::TempDir;

// What figureloom writes to standard error when it finds no person, as for the black test video
// below.
const char* kFigureloomNoPerson =
    "No clear person was detected. Choose Keep original background or use clearer talking-head footage.\n";

// Each case is the tool and one option alone; help must be the manual rendered as plain text and
// version one line, both on standard output with exit 0.
TEST(UsageCli, HelpAndVersionOnStandardOutput) {
  struct Case { std::string tool; std::string option; std::string out; };
  const Case cases[] = {
      {LOOM_FIGURELOOM, "--help", loom::renderPlainText(figureloom::manual())},
      {LOOM_FIGURELOOM, "-h", loom::renderPlainText(figureloom::manual())},
      {LOOM_ALPHALOOM, "--help", loom::renderPlainText(alphaloom::manual())},
      {LOOM_FIGURELOOM, "--version", "figureloom " + loom::toolsVersion() + "\n"},
      {LOOM_ALPHALOOM, "--version", "alphaloom " + loom::toolsVersion() + "\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runProcess({c.tool, c.option});
    EXPECT_EQ(result.exitCode, 0) << c.tool << c.option;
    EXPECT_EQ(result.out, c.out) << c.tool << c.option;
    EXPECT_EQ(result.err, "") << c.tool << c.option;
  }
  // Ensures the help compared above is a real manual, not two empty strings that match.
  EXPECT_GT(loom::renderPlainText(figureloom::manual()).size(), 2000u);
}

// With standard output closed the help cannot be written; the tool must exit 1 and report the
// write error with one line on standard error.
TEST(UsageCli, ClosedStandardOutputFailsWithOneLine) {
  loomtest::ProcessOptions noStdout;
  noStdout.closeStdout = true;
  for (const char* tool : {LOOM_FIGURELOOM, LOOM_ALPHALOOM}) {
    ProcessResult result = runProcess({tool, "--help"}, noStdout);
    EXPECT_EQ(result.exitCode, 1) << tool;
    EXPECT_EQ(result.err, "Could not write to standard output: Bad file descriptor.\n") << tool;
  }
}

// Lists that are not exactly one usage option must go on as ordinary runs and fail on their own
// argument checks, exit 1 with nothing on standard output.
TEST(UsageCli, OtherArgumentListsAreRunsAsBefore) {
  TempDir dir;
  struct Case { std::vector<std::string> arguments; std::string err; };
  // In the empty directory no model folder exists, so any path taken as a model lacks
  // compiled-model.txt.
  const std::string notCompiled = " is not a compiled model: compiled-model.txt is missing.\n";
  const Case cases[] = {
      {{LOOM_FIGURELOOM, "--help", "x"}, "Expected a local source-video path.\n"},
      {{LOOM_FIGURELOOM, "--version", "--help"}, "Expected a local source-video path.\n"},
      {{LOOM_FIGURELOOM, "--HELP"}, "The file \"--HELP\" could not be opened: No such file or directory.\n"},
      {{LOOM_FIGURELOOM, "-h", "x"}, "Expected a local source-video path.\n"},
      {{LOOM_FIGURELOOM, "./--version"}, "The file \"./--version\" could not be opened: No such file or directory.\n"},
      {{LOOM_ALPHALOOM, "--help", "model"}, "\"model\"" + notCompiled},
      {{LOOM_ALPHALOOM, "--compile", "--help"},
       "--compile takes a model and a destination: alphaloom --compile MODEL.onnx DESTINATION.\n"},
      {{LOOM_ALPHALOOM, "./--compile", "--help"}, "\"--help\"" + notCompiled},
      {{LOOM_ALPHALOOM, "--version", "a", "b"}, "Expected source video and compiled MODNet model paths.\n"},
      {{LOOM_ALPHALOOM, "--help", "--help", "--help", "--help"}, "Expected source video and compiled MODNet model paths.\n"},
  };
  // Run in an empty directory, so names such as "--HELP" or "./--version" name no file.
  loomtest::ProcessOptions inDir;
  inDir.workingDirectory = dir.path().string();
  for (const Case& c : cases) {
    ProcessResult result = runProcess(c.arguments, inDir);
    EXPECT_EQ(result.exitCode, 1) << c.arguments[1];
    EXPECT_EQ(result.out, "") << c.arguments[1];
    EXPECT_EQ(result.err, c.err) << c.arguments[1];
  }
}

// A real video file named "--help" in the working directory.
TEST(UsageCli, AVideoNamedHelpIsReadAsDotSlashHelp) {
  TempDir dir;
  loomtest::ffmpeg("-f lavfi -i color=c=black:size=16x16:rate=30 -frames:v 3 -c:v libx264 -f matroska '" +
                   dir.file("--help") + "'");
  loomtest::ProcessOptions inDir;
  inDir.workingDirectory = dir.path().string();
  // "./--help" is not the option, so it reaches the tool as the source-video path.
  ProcessResult run = runProcess({LOOM_FIGURELOOM, "./--help"}, inDir);
  // A binary PGM header for 16x16 with maxval 255, then 256 all-zero pixels; three frames because
  // ffmpeg wrote three.
  std::string frame = "P5\n16 16\n255\n" + std::string(256, '\0');
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out == frame + frame + frame);
  EXPECT_EQ(run.err, kFigureloomNoPerson);
  // The bare option is still help, even with a file of that name present.
  ProcessResult help = runProcess({LOOM_FIGURELOOM, "--help"}, inDir);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, loom::renderPlainText(figureloom::manual()));
}

}  // namespace
