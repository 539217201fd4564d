// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

namespace loomtest {

struct ProcessResult {
  int exitCode = -1;     // -1 when the process did not exit normally
  int signal = 0;
  bool timedOut = false; // killed after ProcessOptions::timeoutSeconds
  std::string out;       // empty when stdout went to a file or a terminal
  std::string err;       // empty when stderr went to a terminal
  std::string terminal;  // what reached the terminal, byte for byte
};

struct ProcessOptions {
  std::string stdoutFile;     // write standard output here instead of capturing it
  bool closeStdout = false;   // start the process with descriptor 1 closed
  bool closeStderr = false;   // start the process with descriptor 2 closed
  std::string workingDirectory;  // run it here instead of in the test's folder
  double timeoutSeconds = 0;     // kill it (SIGKILL) when it runs longer; 0: wait for ever
  // Start the process with this stream on a pseudo-terminal in raw mode
  // (no line-ending translation), as when a person runs it.
  bool stdoutTerminal = false;
  bool stderrTerminal = false;
};

// Runs a program with these arguments (argument 0 included) and collects
// its exit status and output.
ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

}  // namespace loomtest
