// SPDX-License-Identifier: Apache-2.0
// The built tools with a person at a terminal: a terminal on standard
// output is refused, a terminal on standard error gets one progress line
// updated in place, and a pipe keeps getting exactly the JSON lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "alphaloom/manual.h"
#include "common/manual_text.h"
#include "figureloom/manual.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace {

using loomtest::ProcessOptions;
using loomtest::ProcessResult;
using loomtest::runProcess;
using loomtest::TempDir;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The refusal comes before any argument or file check. Runs with no arguments and a model path
// that does not exist are refused with the same message.
TEST(TerminalCli, TerminalOnStandardOutputIsRefused) {
  TempDir dir;
  std::string clip = loomtest::testPatternClip(dir, "clip", 64, 64, 4);
  const std::string masks = "Not writing masks to a terminal: pipe standard output into a program or redirect it "
                            "to a file.\n";
  const std::string mattes = "Not writing mattes to a terminal: pipe standard output into a program or redirect it "
                             "to a file.\n";
  struct Case { std::vector<std::string> arguments; std::string err; };
  const Case cases[] = {
      {{LOOM_FIGURELOOM, clip}, masks},
      {{LOOM_FIGURELOOM}, masks},
      {{LOOM_ALPHALOOM, clip, dir.file("model.compiled")}, mattes},
      {{LOOM_ALPHALOOM}, mattes},
  };
  ProcessOptions terminalOut;
  terminalOut.stdoutTerminal = true;
  for (const Case& c : cases) {
    ProcessResult result = runProcess(c.arguments, terminalOut);
    EXPECT_EQ(result.exitCode, 1) << c.arguments.size();
    EXPECT_EQ(result.err, c.err) << c.arguments.size();
    // Nothing at all reaches standard output.
    EXPECT_EQ(result.terminal, "") << c.arguments.size();
  }
}

// Help goes to the terminal byte for byte as renderPlainText gives it, with nothing on standard
// error.
TEST(TerminalCli, HelpAndCompileStillReachATerminal) {
  ProcessOptions terminalOut;
  terminalOut.stdoutTerminal = true;
  struct Case { std::vector<std::string> arguments; std::string terminal; };
  const Case cases[] = {
      {{LOOM_FIGURELOOM, "-h"}, loom::renderPlainText(figureloom::manual())},
      {{LOOM_ALPHALOOM, "-h"}, loom::renderPlainText(alphaloom::manual())},
      {{LOOM_FIGURELOOM, "--help"}, loom::renderPlainText(figureloom::manual())},
  };
  for (const Case& c : cases) {
    ProcessResult result = runProcess(c.arguments, terminalOut);
    EXPECT_EQ(result.exitCode, 0) << c.arguments[1];
    EXPECT_EQ(result.terminal, c.terminal) << c.arguments[1];
    EXPECT_EQ(result.err, "") << c.arguments[1];
  }
  // A compile writes nothing on standard output: it fails here on its own terms.
  TempDir dir;
  // The input model does not exist, so the compile fails. Its error must not mention the terminal,
  // which shows compile is not refused for a terminal on standard output.
  ProcessResult compile = runProcess({LOOM_ALPHALOOM, "--compile", dir.file("missing.onnx"), dir.file("out")},
                                     terminalOut);
  EXPECT_EQ(compile.exitCode, 1);
  EXPECT_EQ(compile.err.find("terminal"), std::string::npos) << compile.err;
}

// Runs the tool twice, standard output into a file each time: standard
// error into a pipe, then onto a terminal. The pipe gets the JSON lines; the
// terminal the progress line for every 15th frame, then the pipe's last line.
void expectProgressLineOnTerminal(const std::string& tool, std::vector<std::string> arguments, int frames,
                                  const TempDir& dir) {
  // Both runs send standard output to a file, so only standard error differs between them.
  ProcessOptions piped;
  piped.stdoutFile = dir.file(tool + "-piped.out");
  ProcessResult pipe = runProcess(arguments, piped);
  // Example: 40 frames give the lines for 15 and 30, and exactly one further line must follow.
  ASSERT_EQ(pipe.err.substr(0, loomtest::progressLines(frames).size()), loomtest::progressLines(frames));
  const std::string lastLine = pipe.err.substr(loomtest::progressLines(frames).size());
  ASSERT_EQ(std::count(lastLine.begin(), lastLine.end(), '\n'), 1) << pipe.err;

  ProcessOptions person;
  person.stdoutFile = dir.file(tool + "-person.out");
  person.stderrTerminal = true;
  // Standard error goes to the terminal, so result.err stays empty.
  ProcessResult terminal = runProcess(arguments, person);
  EXPECT_EQ(terminal.exitCode, pipe.exitCode);
  EXPECT_EQ(terminal.err, "");
  // Output must not change when standard error is a terminal.
  EXPECT_EQ(fileBytes(person.stdoutFile), fileBytes(piped.stdoutFile));

  const std::string total = std::to_string(frames);
  std::string progress;
  // Each update starts with a carriage return and has a rate with one decimal, minutes and
  // two-digit seconds left, and trailing spaces that pad over a longer earlier line. Example: 40
  // frames give two updates.
  for (int done = 15; done <= frames; done += 15) {
    progress += "\\r" + tool + ": " + std::to_string(done) + " of " + total +
                " frames, [0-9]+\\.[0-9] frames/s, [0-9]+:[0-9]{2} left *";
  }
  ASSERT_GE(terminal.terminal.size(), lastLine.size() + 1);
  // The terminal output must end with a newline followed by the pipe's last line; end is where
  // that newline starts.
  const size_t end = terminal.terminal.size() - lastLine.size() - 1;
  EXPECT_TRUE(std::regex_match(terminal.terminal.substr(0, end), std::regex(progress))) << terminal.terminal;
  EXPECT_EQ(terminal.terminal.substr(end), "\n" + lastLine) << terminal.terminal;
}

TEST(TerminalCli, FigureloomProgressLineOnTerminal) {
  TempDir dir;
  // 40 frames give updates at 15 and 30.
  std::string clip = loomtest::testPatternClip(dir, "clip", 96, 64, 40);
  expectProgressLineOnTerminal("figureloom", {LOOM_FIGURELOOM, clip}, 40, dir);
}

TEST(TerminalCli, AlphaloomProgressLineOnTerminal) {
  std::optional<std::filesystem::path> shared = loomtest::sharedDir();
  // The test is skipped when the shared folder is missing.
  if (!shared) GTEST_SKIP() << "shared models are not here";
  TempDir dir;
  const std::string compiled = dir.file("fixture.compiled");
  ProcessResult compile = runProcess(
      {LOOM_ALPHALOOM, "--compile", (*shared / "models" / "matting_fixture_selfie_src_pha_1280x720.onnx").string(),
       compiled});
  ASSERT_EQ(compile.exitCode, 0) << compile.err;
  // 16 frames give a single update, at 15.
  std::string clip = loomtest::testPatternClip(dir, "clip", 1280, 720, 16);
  expectProgressLineOnTerminal("alphaloom", {LOOM_ALPHALOOM, clip, compiled}, 16, dir);
}

}  // namespace
